// The registry-script interpreter against the in-memory registry. Half the
// inputs are any text (a malformed script must change nothing, and nesting of
// any depth must not exhaust the stack); the other half are well-formed
// scripts built from the input, registered over a registry that already
// holds keys of others, with one write made to fail, then removed. After the
// removal nothing of the script may remain but keys marked NoRemove (and the
// keys above them), and every key of the others survives unless a ForceRemove
// key of the script lay above it.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "InMemoryRegistry.h"
#include "Registrar.h"

using namespace oskiva;
using registrar::InMemoryRegistry;

namespace {

// The in-memory registry with the failWrite-th change (counting from 1) refused.
class FailingRegistry final : public registrar::Registry {
public:
    InMemoryRegistry Inner;
    int FailWrite = 0;

    bool KeyExists(const std::u16string& path) override { return Inner.KeyExists(path); }
    bool CreateKey(const std::u16string& path) override { return Allowed() && Inner.CreateKey(path); }
    bool SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) override {
        return Allowed() && Inner.SetString(path, name, value);
    }
    bool DeleteValue(const std::u16string& path, const std::u16string& name) override {
        return Inner.DeleteValue(path, name);
    }
    bool DeleteTree(const std::u16string& path) override { return Allowed() && Inner.DeleteTree(path); }
    bool DeleteKey(const std::u16string& path) override { return Inner.DeleteKey(path); }
    bool HasSubkeys(const std::u16string& path) override { return Inner.HasSubkeys(path); }

private:
    bool Allowed() { return ++Writes != FailWrite; }
    int Writes = 0;
};

struct Marks {
    std::set<std::u16string> NoRemove;     // folded paths
    std::set<std::u16string> ForceRemove;  // folded paths
    int MaxDepth = 0;  // of the keys that open braces
};

std::u16string Quoted(const std::u16string& text) { return u"'" + registrar::QuoteForScript(text) + u"'"; }

std::u16string Name(fuzz::FuzzInput& in) {
    static const char16_t* const Names[] = {u"a", u"A", u"b", u"Key", u"KEY", u"two words", u"{47BD4E6B}", u"val2"};
    return Names[in.Byte() % 8];
}

std::u16string Value(fuzz::FuzzInput& in) {
    const uint8_t choice = in.Byte();
    if (choice % 4 == 0) return u"%MODULE%";
    if (choice % 4 == 1) return u"it''s %% done";
    std::u16string text;
    for (char16_t c : in.Text(12)) text += c == u'%' ? std::u16string(u"%%") : std::u16string(1, c);
    return text;
}

// One key and, while depth allows, its entries, as script text.
std::u16string Key(fuzz::FuzzInput& in, const std::u16string& parent, int depth, Marks& marks) {
    const uint8_t flags = in.Byte();
    const std::u16string name = Name(in);
    const std::u16string path = parent.empty() ? name : parent + u"\\" + name;
    const std::u16string folded = InMemoryRegistry::Fold(path);
    std::u16string text;
    if (flags & 1) {
        text += u"ForceRemove ";
        marks.ForceRemove.insert(folded);
    }
    if (flags & 2) {
        text += u"NoRemove ";
        marks.NoRemove.insert(folded);
    }
    text += (name.find(u' ') != std::u16string::npos || (flags & 4)) ? Quoted(name) : name;
    if (flags & 8) text += u" = s " + Quoted(Value(in));
    if ((flags & 0x30) != 0 && depth < 40 && !in.Empty()) {
        if (depth > marks.MaxDepth) marks.MaxDepth = depth;  // braces below HKCR's
        text += u"\n{\n";
        const int entries = in.Byte() % 4;
        for (int i = 0; i < entries; ++i) {
            if (in.Byte() % 3 == 0) {
                text += u"val " + Quoted(Name(in)) + u" = s " + Quoted(Value(in)) + u"\n";
            } else {
                text += Key(in, path, depth + 1, marks) + u"\n";
            }
        }
        text += u"}";
    }
    return text;
}

bool Below(const std::u16string& path, const std::u16string& ancestor) {
    return path == ancestor || path.rfind(ancestor + u'\\', 0) == 0;
}

void AnyText(fuzz::FuzzInput& in) {
    const std::u16string script = in.Text(20000);
    InMemoryRegistry registry;
    const std::vector<registrar::Replacement> replacements = {{u"Module", u"C:\\x.dll"}};
    // The in-memory registry refuses nothing here, so only a malformed script
    // fails, and then before anything is written; removal fails exactly then.
    const bool registered = registrar::RunRegistryScript(script, replacements, registrar::Mode::Register, registry) ==
                            registrar::ScriptResult::Done;
    if (!registered) FUZZ_CHECK(registry.Keys.empty());
    FUZZ_CHECK((registrar::RunRegistryScript(script, replacements, registrar::Mode::Remove, registry) ==
                registrar::ScriptResult::Done) == registered);
}

void WellFormed(fuzz::FuzzInput& in) {
    Marks marks;
    std::u16string script = u"HKCR\n{\n";
    const int keys = 1 + in.Byte() % 3;
    for (int i = 0; i < keys; ++i) script += Key(in, u"", 1, marks) + u"\n";
    script += u"}\n";

    FailingRegistry registry;
    const std::vector<std::u16string> foreign = {u"zz", u"zz\\keep", u"a\\zz", u"a\\b\\zz", u"key\\zz"};
    for (const std::u16string& key : foreign) registry.Inner.CreateKey(key);
    registry.Inner.SetString(u"zz\\keep", u"v", u"theirs");
    const std::map<std::u16string, InMemoryRegistry::Values> before = registry.Inner.Keys;
    registry.FailWrite = in.Byte() % 24;  // 0: nothing fails

    // Quoted as the module's registration quotes its path.
    const std::vector<registrar::Replacement> replacements = {
        {u"Module", registrar::QuoteForScript(u"C:\\it's here\\x.dll")}};
    const bool registered = registrar::RunRegistryScript(script, replacements, registrar::Mode::Register, registry) ==
                            registrar::ScriptResult::Done;
    // Braces deeper than the limit (HKCR's own counted) refuse the script.
    const bool tooDeep = marks.MaxDepth + 1 > registrar::MaxNesting;
    if (tooDeep) FUZZ_CHECK(!registered && registry.Inner.Keys == before);
    FUZZ_CHECK((registrar::RunRegistryScript(script, replacements, registrar::Mode::Remove, registry) ==
                registrar::ScriptResult::Done) == !tooDeep);

    for (const auto& key : registry.Inner.Keys) {
        bool allowed = before.count(key.first) != 0;
        for (const std::u16string& kept : marks.NoRemove) allowed = allowed || Below(kept, key.first);
        FUZZ_CHECK(allowed);
        // Named values: only the others' remain.
        for (const auto& value : key.second) {
            if (value.first.empty()) continue;
            const auto old = before.find(key.first);
            bool theirs = old != before.end() && old->second.count(value.first) != 0;
            for (const std::u16string& kept : marks.NoRemove) theirs = theirs || kept == key.first;
            FUZZ_CHECK(theirs);
        }
    }
    for (const std::u16string& key : foreign) {
        bool mayGo = false;
        for (const std::u16string& forced : marks.ForceRemove) mayGo = mayGo || Below(key, forced);
        FUZZ_CHECK(mayGo || registry.Inner.Keys.count(key) != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    if (in.Byte() & 1) {
        AnyText(in);
    } else {
        WellFormed(in);
    }
    return 0;
}
