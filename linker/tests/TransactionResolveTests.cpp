// Resolves names: runs in a private network namespace with only loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linker/Linker.h"

namespace oskiva {
namespace {

std::u16string ErrMsg(const Linker& linker) {
    char16_t result[ErrMsgUnits];
    linker.GetErrMsg(result);
    return result;
}

TEST(TransactionResolve, OpenFailuresReachTheClientAsSocketOpenError) {
    struct Case {
        const char16_t* Host;
        const char16_t* Message;
    } const cases[] = {
        {u"no-such-host.invalid:700", u"Socket Open Error(HOST=no-such-host.invalid, PORT=700)"},
        {u"srv", u"Socket Open Error(HOST=, PORT=700)"},  // after "srv:700": the host is empty, the port kept
    };
    auto linker = std::make_unique<Linker>(ConnectionOptions{{0, 300000}, {0, 300000}, nullptr});
    linker->SetField(u"a", u"char", 1, u"x");
    linker->PutRspLen(1);
    linker->PutHost(u"srv:700");
    for (const Case& c : cases) {
        linker->PutHost(c.Host);
        EXPECT_EQ(linker->StartAction(), -201);
        EXPECT_EQ(ErrMsg(*linker), c.Message);
        EXPECT_EQ(linker->Connection.Socket, -1);
    }
}

}  // namespace
}  // namespace oskiva
