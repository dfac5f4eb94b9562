/*
 * Builds scripts at, just above and far above MaxNesting, and checks in both modes that the deeper
 * ones are refused with no key written.
 */
#include <gtest/gtest.h>

#include <string>

#include "InMemoryRegistry.h"
#include "Registrar.h"

namespace oskiva::registrar {
namespace {

// HKCR's braces and then depth - 1 keys, each inside the one before.
std::u16string Nested(int depth) {
    std::u16string script = u"HKCR\n{\n";
    for (int level = 1; level < depth; ++level) script += u"k\n{\n";
    // Depth 3 gives HKCR, two keys k and three closing braces.
    for (int level = 0; level < depth; ++level) script += u"}\n";
    return script;
}

TEST(RegistrarNesting, DeeperThanTheLimitIsRefusedWithoutRecursingFurther) {
    struct Case {
        int Depth;
        bool Accepted;
    } const cases[] = {{MaxNesting, true}, {MaxNesting + 1, false}, {100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Depth);
        InMemoryRegistry registry;
        EXPECT_EQ(RunRegistryScript(Nested(c.Depth), {}, Mode::Register, registry) == ScriptResult::Done, c.Accepted);
        // HKCR's own braces count towards the depth but make no key, hence one key fewer than
        // MaxNesting.
        EXPECT_EQ(registry.Keys.size(), c.Accepted ? static_cast<size_t>(MaxNesting - 1) : 0u);
        EXPECT_EQ(RunRegistryScript(Nested(c.Depth), {}, Mode::Remove, registry) == ScriptResult::Done, c.Accepted);
        EXPECT_TRUE(registry.Keys.empty());
    }
}

}  // namespace
}  // namespace oskiva::registrar
