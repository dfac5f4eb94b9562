// The host record types through the Linker: SetField's code and ErrMsg, and
// an exchange refused before anything is sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linker/Linker.h"
#include "tests/support/RecordingSockets.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::RecordingSockets;
using test::Scenario;
using test::TestPeer;

constexpr TimeLimit Short{0, 300000};

std::u16string ErrMsg(const Linker& linker) {
    char16_t result[ErrMsgUnits];
    linker.GetErrMsg(result);
    return result;
}

TEST(FieldTypeLinker, SetFieldGivesTheCodeAndStartActionSendsNothing) {
    RecordingSockets sockets;
    Scenario echo;
    echo.RequestBytes = 1;
    TestPeer peer(echo);
    struct Case {
        const char16_t* Type;
        int32_t Width;
        const char16_t* Value;
        int32_t Code;
        const char16_t* Message;
    } const cases[] = {
        {u"packed:2", 3, u"-1.5", 0, u""},  // control
        {u"packed:2", 3, u"-1.555", -714, u"Fraction Beyond Scale[packed:2: at most 2 decimals](Field=Amount)"},
        {u"Zoned:40", 3, u"1", -710, u"Undefined Scale[0-31](VarType=Zoned:40)"},
        {u"uint", 16, u"1", -702, u"Undefined VarLen[2/4/8](Varlen=16)"},
        {u"hex", 1, u"ZZ", -716, u"Invalid Hex Digits[hex: digits 0-9, A-F](Field=Amount)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        auto linker = std::make_unique<Linker>(ConnectionOptions{Short, Short, &sockets});
        linker->PutHost(peer.HostText().c_str());
        linker->PutRspLen(0);
        EXPECT_EQ(linker->SetField(u"Amount", c.Type, c.Width, c.Value), c.Code);
        EXPECT_EQ(ErrMsg(*linker), c.Message);
        if (c.Code == 0) continue;
        // Later fields, good or not checked here, leave the message alone.
        EXPECT_EQ(linker->SetField(u"Other", u"char", 2, u"x"), 0);
        EXPECT_EQ(linker->SetField(u"Other", u"numeric", 3, u"x"), 0);
        EXPECT_EQ(linker->SetField(u"Other", u"varchar", 2, u"x"), 0);
        EXPECT_EQ(ErrMsg(*linker), c.Message);
        EXPECT_EQ(linker->StartAction(), c.Code);
        EXPECT_EQ(ErrMsg(*linker), c.Message);
        EXPECT_EQ(linker->GetRefusedRow(), 0);
    }
    EXPECT_EQ(sockets.CreateCalls, 0);
    EXPECT_EQ(peer.Accepted(), 0u);
}

}  // namespace
}  // namespace oskiva
