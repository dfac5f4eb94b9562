/*
 * Runs a registry script against a Registry in three stages: percent names are replaced across the
 * whole text, the result is parsed into a tree of keys, and the tree is then walked to write or
 * remove entries. The Registry is first touched by the walk, after the last brace has parsed.
 * Paths handed to it are relative to HKCR, whose own name is dropped in parsing. Parsing state
 * lives in one Parser per run; the walks carry only the parent's path.
 */
#include "Registrar.h"

#include <utility>

#include "message/Ascii.h"

namespace oskiva::registrar {
namespace {

// One key of the parsed tree, with values and subkeys in script order. HasDefault is separate from
// Default because a script may give an empty default, which is still written.
struct ScriptKey {
    std::u16string Name;
    bool ForceRemove = false;
    bool NoRemove = false;
    bool HasDefault = false;
    std::u16string Default;
    std::vector<std::pair<std::u16string, std::u16string>> Values;
    std::vector<ScriptKey> Subkeys;
};

bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// Works in one pass and never rescans what it inserts, so a percent sign inside a replacement's
// value stays as it is. "50%%" gives "50%". An unpaired percent sign or an unknown name fails the
// script, with out left partly filled.
bool Substitute(const std::u16string& script, const std::vector<Replacement>& replacements, std::u16string& out) {
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != u'%') {
            out += script[i];
            continue;
        }
        const size_t end = script.find(u'%', i + 1);
        if (end == std::u16string::npos) return false;
        const std::u16string name = script.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += u'%';
        } else {
            bool found = false;
            for (const Replacement& r : replacements) {
                if (SameName(r.Name, name)) {
                    out += r.Value;
                    found = true;
                    break;
                }
            }
            if (!found) return false;
        }
        // Moves to the closing percent sign; the loop's own increment then steps past it.
        i = end;
    }
    return true;
}

// Text of a Quoted token lacks its outer quotes and has doubled ones reduced to one. A quoted
// brace or equals sign stays Quoted and is never punctuation.
struct Token {
    enum Kind { Word, Quoted, Open, Close, Equals, End } Type;
    std::u16string Text;
};

class Parser {
public:
    explicit Parser(const std::u16string& text) : Text(text) {}

    // Several HKCR blocks may follow one another; their keys are appended to the same list. A
    // script with no tokens succeeds with no keys.
    bool ParseScript(std::vector<ScriptKey>& roots) {
        for (;;) {
            Token root;
            if (!Next(root)) return false;
            if (root.Type == Token::End) return true;
            if (root.Type != Token::Word || !(SameName(root.Text, u"HKCR") || SameName(root.Text, u"HKEY_CLASSES_ROOT")))
                return false;
            Token open;
            if (!Next(open) || open.Type != Token::Open) return false;
            if (!ParseBody(roots)) return false;
        }
    }

private:
    // Entries up to and including the closing brace. Each level of braces is
    // one level of recursion here and in writing and removing the keys, so a
    // script nested deeper than MaxNesting is refused.
    bool ParseBody(std::vector<ScriptKey>& keys) {
        // The root's block arrives with Depth 0 and the 32nd nested one with 31; a 33rd finds 32
        // and is refused.
        if (Depth == MaxNesting) return false;
        ++Depth;
        const bool ok = ParseEntries(keys);
        --Depth;
        return ok;
    }

    bool ParseEntries(std::vector<ScriptKey>& keys) {
        for (;;) {
            Token token;
            if (!Next(token)) return false;
            if (token.Type == Token::Close) return true;
            // End lands here too, so a block without its closing brace is malformed.
            if (token.Type != Token::Word && token.Type != Token::Quoted) return false;
            // Only the bare word is the keyword: a key named val can be written in quotes.
            if (token.Type == Token::Word && SameName(token.Text, u"val")) {
                Token name;
                if (!Next(name) || (name.Type != Token::Word && name.Type != Token::Quoted)) return false;
                std::u16string value;
                if (!ParseStringValue(value)) return false;
                if (Values == nullptr) return false;  // a value needs a key
                Values->emplace_back(name.Text, value);
                continue;
            }
            ScriptKey key;
            // Both modifiers may precede one name, in either order. In quotes they are ordinary
            // key names.
            while (token.Type == Token::Word && (SameName(token.Text, u"ForceRemove") || SameName(token.Text, u"NoRemove"))) {
                (SameName(token.Text, u"ForceRemove") ? key.ForceRemove : key.NoRemove) = true;
                if (!Next(token)) return false;
            }
            if (token.Type != Token::Word && token.Type != Token::Quoted) return false;
            key.Name = token.Text;
            if (key.Name.empty()) return false;
            Token after;
            // Only a look ahead, since a key with neither default nor braces is followed by a
            // token of the next entry.
            if (!Peek(after)) return false;
            if (after.Type == Token::Equals) {
                key.HasDefault = true;
                if (!ParseStringValue(key.Default)) return false;
                if (!Peek(after)) return false;
            }
            if (after.Type == Token::Open) {
                Next(after);
                // Values points into the local key while its block is parsed. It goes back to the
                // outer key's list on success and failure alike, and before key is moved away
                // below.
                auto* outer = Values;
                Values = &key.Values;
                const bool ok = ParseBody(key.Subkeys);
                Values = outer;
                if (!ok) return false;
            }
            keys.push_back(std::move(key));
        }
    }

    // "= s 'text'"
    bool ParseStringValue(std::u16string& value) {
        Token equals, type, text;
        if (!Next(equals) || equals.Type != Token::Equals) return false;
        if (!Next(type) || type.Type != Token::Word || !SameName(type.Text, u"s")) return false;
        if (!Next(text) || text.Type != Token::Quoted) return false;
        value = text.Text;
        return true;
    }

    bool Peek(Token& token) {
        const size_t saved = Position;
        const bool ok = Next(token);
        Position = saved;
        return ok;
    }

    // Fails only on an unclosed quote. At the end of the text Position stays put, so further calls
    // give End again.
    bool Next(Token& token) {
        while (Position < Text.size() && IsSpace(Text[Position])) ++Position;
        token.Text.clear();
        if (Position == Text.size()) {
            token.Type = Token::End;
            return true;
        }
        const char16_t c = Text[Position];
        if (c == u'\'') {
            token.Type = Token::Quoted;
            // 'it''s' yields it's, and '' alone yields an empty Quoted token.
            for (++Position; Position < Text.size(); ++Position) {
                if (Text[Position] == u'\'') {
                    if (Position + 1 < Text.size() && Text[Position + 1] == u'\'') {
                        token.Text += u'\'';
                        ++Position;
                    } else {
                        ++Position;
                        return true;
                    }
                } else {
                    token.Text += Text[Position];
                }
            }
            return false;  // no closing quote
        }
        // Words run to the next white space, so "{clsid}" is one word; a
        // brace or an equals sign alone is punctuation.
        while (Position < Text.size() && !IsSpace(Text[Position])) token.Text += Text[Position++];
        // A quote inside a word is an ordinary character: s'x' is one Word, which ParseStringValue
        // refuses as a type.
        token.Type = token.Text == u"{"   ? Token::Open
                     : token.Text == u"}" ? Token::Close
                     : token.Text == u"=" ? Token::Equals
                                          : Token::Word;
        return true;
    }

    // A zero unit counts as white space, so a terminator left in the text does not become a word.
    static bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0; }

    // A reference, so the text must outlive the parser.
    const std::u16string& Text;
    size_t Position = 0;
    int Depth = 0;
    // The named values of the key whose braces are open; null directly inside the root's block.
    std::vector<std::pair<std::u16string, std::u16string>>* Values = nullptr;
};

std::u16string Join(const std::u16string& parent, const std::u16string& name) {
    return parent.empty() ? name : parent + u'\\' + name;
}

// Writes a key before its subkeys and stops at the first failure, leaving what is already written
// for the caller to undo.
bool Register(const ScriptKey& key, const std::u16string& parent, Registry& registry) {
    const std::u16string path = Join(parent, key.Name);
    // Must come before CreateKey, or it would delete the key just made.
    if (key.ForceRemove && !registry.DeleteTree(path)) return false;
    if (!registry.CreateKey(path)) return false;
    if (key.HasDefault && !registry.SetString(path, u"", key.Default)) return false;
    for (const auto& value : key.Values) {
        if (!registry.SetString(path, value.first, value.second)) return false;
    }
    for (const ScriptKey& subkey : key.Subkeys) {
        if (!Register(subkey, path, registry)) return false;
    }
    return true;
}

// Carries on whatever the deletions return, so one failure does not keep the rest in place. A
// missing key ends its branch.
void Remove(const ScriptKey& key, const std::u16string& parent, Registry& registry) {
    const std::u16string path = Join(parent, key.Name);
    if (!registry.KeyExists(path)) return;
    // Subkeys go first, so that HasSubkeys below sees only those that remain.
    for (const ScriptKey& subkey : key.Subkeys) Remove(subkey, path, registry);
    // Named values go even from a NoRemove key, which itself stays.
    for (const auto& value : key.Values) registry.DeleteValue(path, value.first);
    // A key that still holds subkeys the script does not list stays.
    if (!key.NoRemove && !registry.HasSubkeys(path)) registry.DeleteKey(path);
}

}  // namespace

ScriptResult RunRegistryScript(const std::u16string& script, const std::vector<Replacement>& replacements, Mode mode,
                               Registry& registry) {
    std::u16string text;
    if (!Substitute(script, replacements, text)) return ScriptResult::Malformed;
    std::vector<ScriptKey> keys;
    if (!Parser(text).ParseScript(keys)) return ScriptResult::Malformed;

    if (mode == Mode::Register) {
        for (const ScriptKey& key : keys) {
            if (!Register(key, u"", registry)) {
                // The undo covers the whole script, not just the key that failed, and Remove
                // passes over keys never reached. It goes by the script rather than a record of
                // writes, so listed entries that existed earlier are removed too.
                for (const ScriptKey& written : keys) Remove(written, u"", registry);
                return ScriptResult::WriteFailed;
            }
        }
        return ScriptResult::Done;
    }
    for (const ScriptKey& key : keys) Remove(key, u"", registry);
    return ScriptResult::Done;
}

// Next reverses the doubling: C:\Bob's becomes C:\Bob''s here and is read back as C:\Bob's.
// Without it, the quote in a substituted path would end the string early.
std::u16string QuoteForScript(const std::u16string& text) {
    std::u16string quoted;
    for (char16_t c : text) {
        quoted += c;
        if (c == u'\'') quoted += u'\'';
    }
    return quoted;
}

}  // namespace oskiva::registrar
