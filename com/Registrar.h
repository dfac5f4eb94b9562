// A registry-script interpreter for the script syntax of self-registering COM
// servers:
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {clsid} = s 'Description'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'
//               }
//           }
//       }
//   }
//
// Keys nest in braces; "= s 'text'" gives a key its default value and
// "val Name = s 'text'" a named value (strings only). In quotes, '' is one
// quote. ForceRemove keys are deleted with their subtree before they are
// written; NoRemove keys are never deleted. %NAME% is replaced (names match
// without regard to case), %% is one percent sign. Only HKCR is a root.
// Braces nest at most MaxNesting deep, the root's own included.
#pragma once

#include <string>
#include <vector>

#include "Registry.h"

namespace oskiva::registrar {

struct Replacement {
    std::u16string Name;
    std::u16string Value;
};

enum class Mode { Register, Remove };

constexpr int MaxNesting = 32;

// What a run of a script came to; the module turns it into its HRESULT.
enum class ScriptResult { Done, Malformed, WriteFailed };

// Register writes every entry; when any step fails it runs the whole script in
// remove mode, so that nothing of the attempt stays, and returns WriteFailed.
// A malformed script is refused before anything is written. Remove deletes
// the entries the script lists, children before parents, each key only when
// no subkeys are left in it; it only fails on a malformed script.
ScriptResult RunRegistryScript(const std::u16string& script, const std::vector<Replacement>& replacements, Mode mode,
                       Registry& registry);

// text with every single quote doubled, for use inside a quoted script string.
std::u16string QuoteForScript(const std::u16string& text);

}  // namespace oskiva::registrar
