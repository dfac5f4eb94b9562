/*
 * Runs registry scripts through RunRegistryScript against an InMemoryRegistry and compares the
 * keys and values left behind. Most tests use the script file named by the build, read by
 * ModuleScript and run by RunScript; the last two use short scripts of their own. Together they
 * pin down what registering writes, what removing takes away or spares, and that a failed
 * registration leaves no trace. Dump compares a whole registry, Value a single entry.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "InMemoryRegistry.h"
#include "Registrar.h"

namespace oskiva::registrar {
namespace {

const std::u16string ClassKey = u"CLSID\\{47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}";

// Widens the file byte by byte, which is right only while the script is plain ASCII. A file that
// cannot be opened gives an empty script.
std::u16string ModuleScript() {
    std::ifstream file(OSKIVA_REGISTRY_SCRIPT);
    std::stringstream text;
    text << file.rdbuf();
    const std::string ascii = text.str();
    return std::u16string(ascii.begin(), ascii.end());
}

bool RunScript(InMemoryRegistry& registry, Mode mode, const std::u16string& module = u"C:\\Oskiva\\Oskiva.DLL") {
    // The path is put inside a quoted string of the script, so it has to go through QuoteForScript
    // first.
    return RunRegistryScript(ModuleScript(), {{u"Module", QuoteForScript(module)}}, mode, registry) == ScriptResult::Done;
}

// The entries as "key|value name=data" lines, in key order.
std::u16string Dump(const InMemoryRegistry& registry) {
    // The map's order makes two dumps comparable as text. Paths and value names appear as stored,
    // in lower case, which is why the tests expect "clsid".
    std::u16string dump;
    for (const auto& key : registry.Keys) {
        dump += key.first + u"\n";
        for (const auto& value : key.second) dump += u"  " + value.first + u"=" + value.second + u"\n";
    }
    return dump;
}

// Uses find because indexing would add the key it looks for. The two markers tell a missing key
// from a missing value.
std::u16string Value(InMemoryRegistry& registry, const std::u16string& path, const std::u16string& name = u"") {
    const auto key = registry.Keys.find(InMemoryRegistry::Fold(path));
    if (key == registry.Keys.end()) return u"<no key>";
    const auto value = key->second.find(InMemoryRegistry::Fold(name));
    return value == key->second.end() ? u"<no value>" : value->second;
}

TEST(Registrar, RegisterWritesExactlyTheTable) {
    InMemoryRegistry registry;
    ASSERT_TRUE(RunScript(registry, Mode::Register));
    struct Entry {
        std::u16string Key, Name, Data;
    } const table[] = {
        {u"Oskiva.Linker.1", u"", u"Linker Class"},
        {u"Oskiva.Linker.1\\CLSID", u"", u"{47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}"},
        {u"Oskiva.Linker", u"", u"Linker Class"},
        {u"Oskiva.Linker\\CLSID", u"", u"{47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}"},
        {u"Oskiva.Linker\\CurVer", u"", u"Oskiva.Linker.1"},
        {ClassKey, u"", u"Linker Class"},
        {ClassKey + u"\\ProgID", u"", u"Oskiva.Linker.1"},
        {ClassKey + u"\\VersionIndependentProgID", u"", u"Oskiva.Linker"},
        {ClassKey + u"\\InprocServer32", u"", u"C:\\Oskiva\\Oskiva.DLL"},
        {ClassKey + u"\\InprocServer32", u"ThreadingModel", u"Both"},
        {ClassKey + u"\\TypeLib", u"", u"{1B9B9F68-F344-4E31-930F-7961C1376798}"},
    };
    size_t values = 0;
    for (const Entry& e : table) EXPECT_EQ(Value(registry, e.Key, e.Name), e.Data);
    for (const auto& key : registry.Keys) values += key.second.size();
    // Each of the 11 entries was found above, so an equal total means that no other value was
    // written.
    EXPECT_EQ(values, std::size(table));
    EXPECT_TRUE(registry.KeyExists(ClassKey + u"\\Programmable"));
    EXPECT_TRUE(registry.KeyExists(u"CLSID"));
    EXPECT_EQ(registry.Keys.size(), 12u);  // the table's keys, Programmable and CLSID among them
}

TEST(Registrar, PathWithAQuoteIsWrittenUnchanged) {
    InMemoryRegistry registry;
    // A bare quote in the path would end the script's string early; it must come back as a single
    // character.
    ASSERT_TRUE(RunScript(registry, Mode::Register, u"C:\\Bob's files\\Oskiva.DLL"));
    EXPECT_EQ(Value(registry, ClassKey + u"\\InprocServer32"), u"C:\\Bob's files\\Oskiva.DLL");
}

TEST(Registrar, RegisteringTwiceGivesTheSameEntriesWithoutForeignSubkeys) {
    InMemoryRegistry registry;
    ASSERT_TRUE(RunScript(registry, Mode::Register));
    const std::u16string first = Dump(registry);
    // One foreign key lies directly under the class and one under a key that has no values.
    // Registering again has to clear both.
    registry.CreateKey(ClassKey + u"\\Foreign");
    registry.CreateKey(ClassKey + u"\\Programmable\\Foreign");
    ASSERT_TRUE(RunScript(registry, Mode::Register));
    EXPECT_EQ(Dump(registry), first);
}

TEST(Registrar, RemoveLeavesOnlyClsidAndForeignEntries) {
    InMemoryRegistry registry;
    // Another class's entry, which shares only the CLSID key with the script.
    registry.CreateKey(u"CLSID\\{00000000-0000-0000-0000-000000000001}");
    ASSERT_TRUE(RunScript(registry, Mode::Register));
    ASSERT_TRUE(RunScript(registry, Mode::Remove));
    EXPECT_EQ(Dump(registry), u"clsid\nclsid\\{00000000-0000-0000-0000-000000000001}\n");
}

TEST(Registrar, RemoveKeepsAKeyThatHoldsSubkeysTheScriptDoesNotList) {
    InMemoryRegistry registry;
    ASSERT_TRUE(RunScript(registry, Mode::Register));
    registry.CreateKey(u"Oskiva.Linker\\Foreign");
    ASSERT_TRUE(RunScript(registry, Mode::Remove));
    // The foreign key keeps its parent Oskiva.Linker alive, while the listed subkeys beside it
    // still go.
    EXPECT_TRUE(registry.KeyExists(u"Oskiva.Linker\\Foreign"));
    EXPECT_FALSE(registry.KeyExists(u"Oskiva.Linker\\CurVer"));
    EXPECT_FALSE(registry.KeyExists(ClassKey));
}

TEST(Registrar, RemovingWhatWasNeverRegisteredChangesNothing) {
    InMemoryRegistry registry;
    registry.CreateKey(u"CLSID");
    ASSERT_TRUE(RunScript(registry, Mode::Remove));
    // CLSID stays although it is empty and the script passes through it.
    EXPECT_EQ(Dump(registry), u"clsid\n");
}

TEST(Registrar, FailedRegistrationLeavesNothingBehind) {
    InMemoryRegistry registry;
    registry.CreateKey(u"CLSID");
    registry.ReadOnly = true;
    EXPECT_FALSE(RunScript(registry, Mode::Register));
    // The second half of the test needs the same registry writable again.
    registry.ReadOnly = false;
    EXPECT_EQ(Dump(registry), u"clsid\n");

    // A failure part-way removes what the attempt wrote.
    struct FailingOnTypeLib final : public Registry {
        // A reference, not a copy, so the dump at the end sees both what was written and what was
        // cleaned up.
        InMemoryRegistry& Inner;
        explicit FailingOnTypeLib(InMemoryRegistry& inner) : Inner(inner) {}
        bool KeyExists(const std::u16string& p) override { return Inner.KeyExists(p); }
        bool CreateKey(const std::u16string& p) override {
            // Refuses just the creation of paths that contain TypeLib. Deletions pass through, or
            // the cleanup after the failure could not work.
            return p.find(u"TypeLib") == std::u16string::npos && Inner.CreateKey(p);
        }
        bool SetString(const std::u16string& p, const std::u16string& n, const std::u16string& v) override {
            return Inner.SetString(p, n, v);
        }
        bool DeleteValue(const std::u16string& p, const std::u16string& n) override { return Inner.DeleteValue(p, n); }
        bool DeleteTree(const std::u16string& p) override { return Inner.DeleteTree(p); }
        bool DeleteKey(const std::u16string& p) override { return Inner.DeleteKey(p); }
        bool HasSubkeys(const std::u16string& p) override { return Inner.HasSubkeys(p); }
    } failing(registry);
    EXPECT_EQ(RunRegistryScript(ModuleScript(), {{u"Module", u"x"}}, Mode::Register, failing), ScriptResult::WriteFailed);
    EXPECT_EQ(Dump(registry), u"clsid\n");
}

TEST(Registrar, MalformedScriptsFailBeforeWritingAnything) {
    // After the control, each script has one flaw: an open brace, an open quote, the type d, a
    // root other than HKCR, a value directly under the root, an unknown replacement, and val
    // without a name.
    const char16_t* scripts[] = {
        u"HKCR { A = s 'x' }",  // control: well formed
        u"HKCR { A = s 'x' ",
        u"HKCR { A = s 'x }",
        u"HKCR { A = d '1' }",
        u"HKLM { A = s 'x' }",
        u"HKCR { val A = s 'x' }",
        u"HKCR { A = s '%UNKNOWN%' }",
        u"HKCR { A { val = s 'x' } }",
    };
    for (const char16_t* script : scripts) {
        InMemoryRegistry registry;
        // Compares pointers, not text: only the first element is the control, which shows that the
        // others fail for their flaw and not for the common form.
        const bool control = script == scripts[0];
        EXPECT_EQ(RunRegistryScript(script, {}, Mode::Register, registry),
                  control ? ScriptResult::Done : ScriptResult::Malformed);
        EXPECT_EQ(registry.Keys.empty(), !control);
    }
}

TEST(Registrar, ReplacementNamesIgnoreCaseAndDoublePercentIsOnePercent) {
    InMemoryRegistry registry;
    // The last percent sign stands right before the closing quote, so the pair must be read as one
    // character and not as the start of another name.
    ASSERT_EQ(RunRegistryScript(u"HKCR { A = s '%module% 100%%' }", {{u"MODULE", u"m"}}, Mode::Register, registry),
              ScriptResult::Done);
    EXPECT_EQ(Value(registry, u"A"), u"m 100%");
}

}  // namespace
}  // namespace oskiva::registrar
