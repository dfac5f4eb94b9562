// ILinker2 through its interface table, early-bound against the generated
// header: reply layouts, framings, short replies, hexadecimal reads and
// ClearFields, against loopback test peers. The module is loaded by path;
// calls through the table need no registration.
#include <gtest/gtest.h>

#include <windows.h>
#include <comsvcs.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "ComTestSupport.h"
#include "tests/support/Hex.h"
#include "tests/support/TestPeer.h"

// In C++ a const at namespace scope has internal linkage unless it was declared extern before.
// This declaration gives the definition below external C linkage, so that references to the name
// from elsewhere can be resolved.
extern "C" const IID IID_IObjectControl;
const IID IID_IObjectControl = {0x51372AEC, 0xCAE7, 0x11CF, {0xBE, 0x81, 0x00, 0xAA, 0x00, 0xA2, 0xFA, 0x25}};

namespace oskiva::test {
namespace {

// Shared by all the tests here. It must outlive each Linker2, which holds because those are locals
// of the tests.
OskivaModule Module;

// wchar_t is 16 bits wide on Windows, so the UTF-16 units carry over one by one, surrogate pairs
// included.
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// One new object through ILinker2, released at the end of the scope, with
// the calls of the tests in short.
class Linker2 {
public:
    // The factory is needed only for the one CreateInstance call and is released at once; the new
    // object has its own reference. If no object can be made, Object stays null, which a test can
    // check through Get.
    Linker2() {
        IClassFactory* factory = nullptr;
        if (SUCCEEDED(Module.GetClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
            factory->CreateInstance(nullptr, IID_ILinker2, reinterpret_cast<void**>(&Object));
            factory->Release();
        }
    }
    ~Linker2() {
        if (Object != nullptr) Object->Release();
    }
    // A copy would hold the same pointer without a reference of its own, and the second destructor
    // would release the object once too often.
    Linker2(const Linker2&) = delete;
    Linker2& operator=(const Linker2&) = delete;

    ILinker2* operator->() const { return Object; }
    ILinker2* Get() const { return Object; }

    // Only the HRESULT is checked, and it is S_OK even for a row that StartAction goes on to
    // refuse, such as the 101st field in ClearFieldsThenOneHundredMoreFields.
    void Field(const wchar_t* name, const wchar_t* type, LONG width, const wchar_t* value) {
        const Bstr n(name), t(type), v(value);
        LONG ignored = -1;
        EXPECT_EQ(Object->SetField(n.Text, t.Text, width, v.Text, &ignored), S_OK);
    }
    // Expects 0 even for rows with a bad type or width: ReplyRowsAreJudgedAsRequestRows declares
    // such rows through here and meets the refusal only in Start.
    void ReplyField(const wchar_t* name, const wchar_t* type, LONG width) {
        const Bstr n(name), t(type);
        LONG result = -1;
        EXPECT_EQ(Object->SetReplyField(n.Text, t.Text, width, &result), S_OK);
        EXPECT_EQ(result, 0);
    }
    void Host(const TestPeer& peer) {
        const Bstr host(Wide(peer.HostText()).c_str());
        Object->put_HOST(host.Text);
    }
    void Framing(const wchar_t* framing) {
        const Bstr text(framing);
        EXPECT_EQ(Object->put_Framing(text.Text), S_OK);
    }
    // A refused or failed exchange still returns S_OK; its code comes back in result. The start
    // value 1 is one that no test expects, so a result left unwritten cannot pass for success.
    LONG Start() {
        LONG result = 1;
        EXPECT_EQ(Object->StartAction(&result), S_OK);
        return result;
    }
    // S_OK is expected for a name outside the reply layout as well, with an empty value. A test
    // therefore cannot tell a missing field from an empty one here.
    std::wstring Val(const wchar_t* name) {
        const Bstr n(name);
        BSTR value = nullptr;
        EXPECT_EQ(Object->GetVal(n.Text, &value), S_OK);
        return Take(value);
    }
    std::wstring ValHex(const wchar_t* name) {
        const Bstr n(name);
        BSTR value = nullptr;
        EXPECT_EQ(Object->GetValHex(n.Text, &value), S_OK);
        return Take(value);
    }
    // Takes any getter of ILinker2 whose one parameter is a BSTR out pointer. The calling
    // convention is part of the member pointer's type and has to be spelled out for the getters to
    // match.
    std::wstring Text(HRESULT (STDMETHODCALLTYPE ILinker2::*get)(BSTR*)) {
        BSTR value = nullptr;
        EXPECT_EQ((Object->*get)(&value), S_OK);
        return Take(value);
    }
    std::wstring ErrMsg() { return Text(&ILinker2::get_ErrMsg); }
    std::wstring RspHex() { return Text(&ILinker2::GetRspHex); }
    LONG ReplyLength() {
        // Starts at -1 because 0 is a real answer: no reply, or an empty one.
        LONG length = -1;
        EXPECT_EQ(Object->get_ReplyLength(&length), S_OK);
        return length;
    }

private:
    // Holds the one reference that the destructor releases; null when creation failed.
    ILinker2* Object = nullptr;
};

// Turns the spaced notation of the tables into the form GetRspHex returns: "58 59 5A" becomes
// "58595A". Only spaces are dropped, so the tables must already use upper-case digits.
std::wstring HexWithoutSpaces(const char* spaced) {
    std::wstring text;
    for (const char* p = spaced; *p != 0; ++p) {
        if (*p != ' ') text += static_cast<wchar_t>(*p);
    }
    return text;
}

// The request of these tests, 4 bytes in network byte order: "AB", 258.
void DeclareRequest(Linker2& linker) {
    linker.Field(L"Code", L"char", 2, L"AB");
    // 258 is 0x0102, so its two bytes differ and the wire shows their order: 01 02 here, 02 01
    // with the low byte first.
    linker.Field(L"N", L"numeric", 2, L"258");
    // Reply numbers depend on this too: Amount's bytes 00 00 01 00 are 256 with the high byte
    // first, but would be 65536 the other way round.
    linker->ApplyNetworkByteOrder();
}
constexpr const char* RequestBody = "41 42 01 02";

// The reply layout of these tests, 7 bytes: "XYZ", 256.
void DeclareReplyLayout(Linker2& linker) {
    linker.ReplyField(L"Tag", L"char", 3);
    linker.ReplyField(L"Amount", L"numeric", 4);
}
constexpr const char* ReplyBody = "58 59 5A 00 00 01 00";

// The bytes of a framing's length prefix: the digit in its name.
int PrefixBytes(const wchar_t* framing) {
    // The first digit from 1 to 9 ends the scan, so "binary4le" gives 4. A name without one, such
    // as "close", gives 0 and adds nothing to the request's expected size.
    for (const wchar_t* p = framing; *p != 0; ++p) {
        if (*p >= L'1' && *p <= L'9') return *p - L'0';
    }
    return 0;
}

// Runs the same exchange under each framing twice, with the reply sent whole and in pieces, so
// that a receive which takes the first piece for the whole reply is caught. Each run has its own
// peer and object, so no setting carries over to the next.
TEST(Linker2, EachFramingInWholeAndInPieces) {
    struct Case {
        const wchar_t* Framing;
        // Whether the length includes the prefix itself. For Binary2 the 4 request bytes then go
        // out as 6 and the 7 reply bytes come in as 9; for ASCII3 the digits are 007 and 010.
        bool CountsPrefix;
        const char* RequestPrefix;  // in front of the request on the wire
        const char* ReplyPrefix;    // in front of the reply
    } const cases[] = {
        {L"", false, "", ""},
        {L"close", false, "", ""},
        {L"binary2", false, "00 04", "00 07"},
        {L"binary4", false, "00 00 00 04", "00 00 00 07"},
        {L"binary2le", false, "04 00", "07 00"},
        {L"binary4le", false, "04 00 00 00", "07 00 00 00"},
        {L"ascii4", false, "30 30 30 34", "30 30 30 37"},
        {L"ascii1", false, "34", "37"},
        {L"ascii8", false, "30 30 30 30 30 30 30 34", "30 30 30 30 30 30 30 37"},
        {L"Binary2", true, "00 06", "00 09"},
        {L"ASCII3", true, "30 30 37", "30 31 30"},
    };
    for (const Case& c : cases) {
        for (const bool inPieces : {false, true}) {
            SCOPED_TRACE(std::string(inPieces ? "in pieces, " : "whole, ") + "Framing=" +
                         std::string(c.Framing, c.Framing + wcslen(c.Framing)));
            const bool close = wcscmp(c.Framing, L"close") == 0;
            // Without a prefix this text begins with a space, which FromHex has to skip.
            // RequestBytes is then 4; with binary2 it is 6.
            const std::string request = std::string(c.RequestPrefix) + " " + RequestBody;
            Scenario plan;
            plan.RequestBytes = static_cast<int>(FromHex(request.c_str()).size());
            plan.Reply = FromHex((std::string(c.ReplyPrefix) + " " + ReplyBody).c_str());
            // Under "close" only the end of the connection marks the end of the reply, so the peer
            // has to close in both passes: through ReplyThenClose when whole, through
            // CloseAfterPieces when in pieces.
            plan.Do = inPieces ? Scenario::Action::ReplyInPieces
                               : (close ? Scenario::Action::ReplyThenClose : Scenario::Action::Reply);
            plan.CloseAfterPieces = close;
            plan.GapMs = 5;
            TestPeer peer(plan);

            Linker2 linker;
            DeclareRequest(linker);
            DeclareReplyLayout(linker);
            linker.Host(peer);
            linker.Framing(c.Framing);
            EXPECT_EQ(linker->put_FramingCountsPrefix(c.CountsPrefix ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
            // 3 is less than the 7 bytes of the reply, so an object that obeyed it would keep only
            // "XYZ" and fail the checks below. It is not set for the framings without a prefix,
            // where RspLen does limit the reply.
            if (c.RequestPrefix[0] != 0) linker->put_RspLen(3);  // ignored when the reply has a prefix
            // ASSERT leaves the whole test, not just this run: after a failed exchange the reads
            // below would only add noise.
            ASSERT_EQ(linker.Start(), 0) << linker.ErrMsg();
            EXPECT_EQ(ToHex(peer.Requests(1).at(0)), ToHex(FromHex(request.c_str())));
            // Declared as "Tag": field names are found without regard to case.
            EXPECT_EQ(linker.Val(L"tag"), L"XYZ");
            EXPECT_EQ(linker.Val(L"Amount"), L"256");
            EXPECT_EQ(linker.Val(L"Code"), L"");  // the reply has its own layout
            // Counts the body alone; the prefix is neither in the length nor in GetRspHex.
            EXPECT_EQ(linker.ReplyLength(), 7);
            EXPECT_EQ(linker.RspHex(), HexWithoutSpaces(ReplyBody));
            // The setting comes back as it was given. "Binary2" is accepted as binary2 but not
            // rewritten.
            EXPECT_EQ(linker.Text(&ILinker2::get_Framing), c.Framing);
        }
    }
}

// A prefix that says what the reply is not: refused with its reason, and the
// last complete reply stays what GetVal, GetRspHex and ReplyLength read.
TEST(Linker2, PrefixesThatLie) {
    // The first lengths sit just past the limit: 20 01 is 0x2001, or 8193, and 01 20 00 00 is the
    // same number with the low byte first. FF FF FF FF must be read as unsigned; as a signed
    // number it would be -1 and slip under a test for too much. An ASCII prefix may hold digits
    // only: two spaces and "12", or "-1", are refused although many number parsers take them.
    struct Case {
        const wchar_t* Framing;
        bool CountsPrefix;
        const char* Reply;  // sent, then the peer closes
        // -260 is a prefix refused for what it says. -250 is a connection that ended too early: 00
        // 10 announces 16 bytes and 3 come, or only 2 of the 4 prefix bytes arrive.
        LONG Result;
        const wchar_t* ErrMsg;
    } const cases[] = {
        {L"binary2", false, "20 01", -260, L"Length Prefix Error(Length=8193, above 8192)"},
        {L"binary4le", false, "01 20 00 00", -260, L"Length Prefix Error(Length=8193, above 8192)"},
        {L"binary4", false, "FF FF FF FF", -260, L"Length Prefix Error(Length=4294967295, above 8192)"},
        {L"ascii4", false, "39 39 39 39", -260, L"Length Prefix Error(Length=9999, above 8192)"},
        {L"ascii4", false, "31 32 61 34", -260, L"Length Prefix Error(Prefix=31326134, not a number)"},
        {L"ascii4", false, "20 20 31 32", -260, L"Length Prefix Error(Prefix=20203132, not a number)"},
        {L"ascii2", false, "2D 31", -260, L"Length Prefix Error(Prefix=2D31, not a number)"},
        {L"binary2", true, "00 01", -260, L"Length Prefix Error(Length=1, below the prefix's 2 bytes)"},
        {L"ascii4", true, "30 30 30 33", -260, L"Length Prefix Error(Length=3, below the prefix's 4 bytes)"},
        // Longer than what comes before the host closes, and a prefix cut short.
        {L"binary2", false, "00 10 58 59 5A", -250, L"recv error"},
        {L"binary4", false, "00 00", -250, L"recv error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        Linker2 linker;
        DeclareRequest(linker);
        DeclareReplyLayout(linker);
        linker.Framing(L"close");
        {
            // A complete reply first, framed by the host's close.
            Scenario good;
            good.Do = Scenario::Action::ReplyThenClose;
            good.RequestBytes = 4;
            good.Reply = FromHex(ReplyBody);
            // This peer lasts only to the end of the block, while the object goes on. HOST must be
            // pointed at the second peer before the next Start.
            TestPeer peer(good);
            linker.Host(peer);
            ASSERT_EQ(linker.Start(), 0) << linker.ErrMsg();
        }
        linker.Framing(c.Framing);
        linker->put_FramingCountsPrefix(c.CountsPrefix ? VARIANT_TRUE : VARIANT_FALSE);
        Scenario lying;
        lying.Do = Scenario::Action::ReplyThenClose;
        // The first request went out bare, as 4 bytes. This one carries a prefix, so the peer has
        // to expect 6 bytes for binary2 and 8 for ascii4.
        lying.RequestBytes = 4 + PrefixBytes(c.Framing);
        lying.Reply = FromHex(c.Reply);
        TestPeer peer(lying);
        linker.Host(peer);
        EXPECT_EQ(linker.Start(), c.Result);
        EXPECT_EQ(linker.ErrMsg(), c.ErrMsg);
        // Still the first exchange's 7 bytes. An object that never had a complete reply reads 0
        // after the same -250, as in ReplyLayoutWithoutFramingTakesItsWidthOrRspLen.
        EXPECT_EQ(linker.ReplyLength(), 7);
        EXPECT_EQ(linker.RspHex(), HexWithoutSpaces(ReplyBody));
        EXPECT_EQ(linker.Val(L"Tag"), L"XYZ");
    }
}

// A zero length is an empty reply: every field reads empty.
TEST(Linker2, PrefixOfZeroIsAnEmptyReply) {
    for (const wchar_t* framing : {L"binary2", L"ascii4"}) {
        Scenario plan;
        plan.Do = Scenario::Action::Reply;
        plan.RequestBytes = 4 + PrefixBytes(framing);
        // Zero is two zero bytes in binary2, but the text "0000" in ascii4, hence 30 30 30 30.
        plan.Reply = wcscmp(framing, L"binary2") == 0 ? FromHex("00 00") : FromHex("30 30 30 30");
        TestPeer peer(plan);
        Linker2 linker;
        DeclareRequest(linker);
        DeclareReplyLayout(linker);
        linker.Host(peer);
        linker.Framing(framing);
        // Success, because the host said that nothing follows. A host that closes without sending
        // a byte gives -250 instead, as the last row of ReplyLayoutWiderAndNarrowerThanTheReply
        // shows.
        EXPECT_EQ(linker.Start(), 0);
        EXPECT_EQ(linker.ReplyLength(), 0);
        EXPECT_EQ(linker.RspHex(), L"");
        EXPECT_EQ(linker.Val(L"Tag"), L"");
        EXPECT_EQ(linker.Val(L"Amount"), L"");
    }
}

// Framings the object does not know, and a request its prefix cannot carry,
// are refused before anything is sent.
TEST(Linker2, UnknownFramingAndARequestTooLongForItsPrefixSendNothing) {
    // "ascii0" and "ascii9" lie on either side of the valid 1 to 8, and " close" shows that spaces
    // are not trimmed. "Ascii1" is a known framing, but its single digit can say 9 at most and the
    // request has 12 bytes. Its message gives the name in lower case, while get_Framing keeps the
    // capital.
    struct Case {
        const wchar_t* Framing;
        LONG Result;
        const wchar_t* ErrMsg;
    } const cases[] = {
        {L"binary3", -706, L"Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=binary3)"},
        {L" close", -706, L"Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing= close)"},
        {L"ascii9", -706, L"Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=ascii9)"},
        {L"ascii0", -706, L"Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=ascii0)"},
        {L"binary2be", -706, L"Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=binary2be)"},
        {L"Ascii1", -707, L"Exceed Length Prefix(Framing=ascii1, Length=12)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Framing, c.Framing + wcslen(c.Framing)));
        TestPeer peer(Doing(Scenario::Action::Echo));
        Linker2 linker;
        linker.Field(L"Account", L"char", 12, L"300124567890");
        linker.Host(peer);
        linker.Framing(c.Framing);
        EXPECT_EQ(linker.Start(), c.Result);
        EXPECT_EQ(linker.ErrMsg(), c.ErrMsg);
        EXPECT_EQ(linker.Text(&ILinker2::get_Framing), c.Framing);  // kept as given
        // The peer must get time to notice a connection made by mistake; a count taken at once
        // could be 0 too early.
        Sleep(100);
        EXPECT_EQ(peer.Accepted(), 0u);
    }
}

// Replies that end before the reply layout does, and one that goes on
// after it, framed by the host's close.
TEST(Linker2, ReplyLayoutWiderAndNarrowerThanTheReply) {
    // "TAG1", 5 and "note!!" fill the 14 bytes of the layout. The six FF bytes after them belong
    // to no field but still count in ReplyLength and GetRspHex.
    constexpr const char* Long = "54 41 47 31 00 00 00 05 6E 6F 74 65 21 21 FF FF FF FF FF FF";
    struct Case {
        const char* Reply;
        LONG RspLen;       // 0: not set
        // Null when the reply is kept as sent. It is spelled out for the two rows with Long, where
        // RspLen decides between 20 bytes and 10.
        const char* Kept;  // the reply as kept
        LONG Result;
        const wchar_t* Tag;
        const wchar_t* Amount;
        const wchar_t* Note;
    } const cases[] = {
        {Long, 0, Long, 0, L"TAG1", L"5", L"note!!"},  // 20 bytes for a layout of 14
        {Long, 10, "54 41 47 31 00 00 00 05 6E 6F", 0, L"TAG1", L"5", L"no"},  // RspLen: the most that is read
        {"54 41 47 31 00 00 00 05 6E 6F 74 65 21 21", 0, nullptr, 0, L"TAG1", L"5", L"note!!"},
        {"54 41 47 31 00 00 00 05 6E 6F", 0, nullptr, 0, L"TAG1", L"5", L"no"},  // a char field cut: its received part
        {"54 41 47 31 00 00", 0, nullptr, 0, L"TAG1", L"", L""},                 // a number cut reads empty
        {"54 41", 0, nullptr, 0, L"TA", L"", L""},
        {"", 0, nullptr, -250, L"", L"", L""},  // closed without a word: no reply at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        Scenario plan;
        plan.Do = Scenario::Action::ReplyThenClose;
        plan.RequestBytes = 4;
        plan.Reply = FromHex(c.Reply);
        TestPeer peer(plan);
        Linker2 linker;
        DeclareRequest(linker);
        // The fields lie at bytes 0, 4 and 8. A reply of 10 bytes thus ends two bytes into Note
        // and gives "no"; one of 6 bytes ends inside Amount.
        linker.ReplyField(L"Tag", L"char", 4);
        linker.ReplyField(L"Amount", L"numeric", 4);
        linker.ReplyField(L"Note", L"char", 6);
        linker.Host(peer);
        linker.Framing(L"close");
        // Under "close" RspLen is an upper bound, not a demand: a reply that ends sooner is still
        // complete.
        if (c.RspLen > 0) linker->put_RspLen(c.RspLen);
        EXPECT_EQ(linker.Start(), c.Result) << linker.ErrMsg();
        EXPECT_EQ(linker.Val(L"Tag"), c.Tag);
        EXPECT_EQ(linker.Val(L"Amount"), c.Amount);
        EXPECT_EQ(linker.Val(L"Note"), c.Note);
        const char* kept = c.Kept != nullptr ? c.Kept : c.Reply;
        EXPECT_EQ(linker.ReplyLength(), static_cast<LONG>(FromHex(kept).size()));
        EXPECT_EQ(linker.RspHex(), HexWithoutSpaces(kept));
    }
}

// Without a framing the reply is RspLen bytes, or the reply layout's width
// when RspLen was never set; a shorter reply stays -250.
TEST(Linker2, ReplyLayoutWithoutFramingTakesItsWidthOrRspLen) {
    // Never set and set to 0 mean the same: the layout's width, 4 + 4 + 6 = 14 bytes. Any other
    // value is the exact number of bytes to wait for, so 10 bytes satisfy 10 but give -250 when 14
    // are asked for.
    struct Case {
        LONG RspLen;  // -1: never set
        const char* Reply;
        LONG Result;
        LONG ReplyLength;
        const wchar_t* Note;
    } const cases[] = {
        {-1, "54 41 47 31 00 00 00 05 6E 6F 74 65 21 21", 0, 14, L"note!!"},
        {0, "54 41 47 31 00 00 00 05 6E 6F 74 65 21 21", 0, 14, L"note!!"},
        {10, "54 41 47 31 00 00 00 05 6E 6F", 0, 10, L"no"},  // cut by RspLen as today
        {14, "54 41 47 31 00 00 00 05 6E 6F", -250, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.RspLen);
        Scenario plan;
        plan.Do = Scenario::Action::ReplyThenClose;
        plan.RequestBytes = 4;
        plan.Reply = FromHex(c.Reply);
        TestPeer peer(plan);
        Linker2 linker;
        DeclareRequest(linker);
        linker.ReplyField(L"Tag", L"char", 4);
        linker.ReplyField(L"Amount", L"numeric", 4);
        linker.ReplyField(L"Note", L"char", 6);
        if (c.RspLen >= 0) linker->put_RspLen(c.RspLen);
        linker.Host(peer);
        EXPECT_EQ(linker.Start(), c.Result);
        EXPECT_EQ(linker.ReplyLength(), c.ReplyLength);
        EXPECT_EQ(linker.Val(L"Note"), c.Note);
        // Amount's four bytes did arrive in the failing row, yet it reads empty: a reply that
        // falls short is dropped as a whole. Under "close" the same 10 bytes would be a complete
        // reply.
        EXPECT_EQ(linker.Val(L"Amount"), c.Result == 0 ? L"5" : L"");
    }
}

TEST(Linker2, ClearFieldsThenOneHundredMoreFields) {
    Scenario echo;
    // The size of the one request that gets through: 100 numeric fields of 2 bytes each.
    echo.RequestBytes = 200;
    TestPeer peer(echo);
    Linker2 linker;
    linker.Host(peer);
    // These settings, and HOST, are made before ClearFields to show that it removes the fields and
    // leaves the settings alone.
    linker->put_CodePage(949);
    linker->ApplyNetworkByteOrder();
    linker->put_RspLen(200);
    linker.Framing(L"binary2");
    linker->put_FramingCountsPrefix(VARIANT_TRUE);
    for (int i = 0; i < 101; ++i) linker.Field((L"f" + std::to_wstring(i)).c_str(), L"char", 1, L"x");
    // Exactly 100 reply fields, which is still allowed, so the refusal below can only come from
    // the request's 101.
    for (int i = 0; i < 100; ++i) linker.ReplyField((L"g" + std::to_wstring(i)).c_str(), L"char", 1);
    EXPECT_EQ(linker.Start(), -704);  // the 101st field
    EXPECT_NE(linker.ErrMsg(), L"");

    EXPECT_EQ(linker->ClearFields(), S_OK);
    EXPECT_EQ(linker.ErrMsg(), L"");
    EXPECT_EQ(linker.ReplyLength(), 0);
    EXPECT_EQ(linker.RspHex(), L"");
    LONG codePage = 0;
    linker->get_CodePage(&codePage);
    EXPECT_EQ(codePage, 949);
    EXPECT_EQ(linker.Text(&ILinker2::get_Framing), L"binary2");
    VARIANT_BOOL counts = VARIANT_FALSE;
    linker->get_FramingCountsPrefix(&counts);
    EXPECT_EQ(counts, VARIANT_TRUE);
    EXPECT_EQ(linker.Start(), -700);  // no request field is left

    // 100 fields again each way: RspLen bytes of the echo, cut by the reply
    // layout, in network byte order; the HOST is the one set before.
    linker.Framing(L"");
    // Without a framing there is no prefix for FramingCountsPrefix to act on, so it can stay on,
    // and RspLen's 200 decides how much of the echo is read.
    for (int i = 0; i < 100; ++i) {
        linker.Field((L"n" + std::to_wstring(i)).c_str(), L"numeric", 2, std::to_wstring(i + 256).c_str());
        linker.ReplyField((L"r" + std::to_wstring(i)).c_str(), L"numeric", 2);
    }
    ASSERT_EQ(linker.Start(), 0) << linker.ErrMsg();
    const std::vector<Bytes> requests = peer.Requests(1);
    ASSERT_EQ(requests.size(), 1u);  // the refused exchanges sent nothing
    // The first two values are 256 and 257, or 01 00 and 01 01 with the high byte first. This
    // shows that the byte order chosen before ClearFields still holds.
    EXPECT_EQ(ToHex(requests[0].data(), 4), "01 00 01 01");
    EXPECT_EQ(requests[0].size(), 200u);
    // Field 99 was sent as 99 + 256.
    EXPECT_EQ(linker.Val(L"r99"), L"355");
    EXPECT_EQ(linker.Val(L"n99"), L"");  // the reply has a layout of its own
    EXPECT_EQ(linker.ReplyLength(), 200);
    // The 101st reply field. The request still has its permitted 100, so the limit is counted for
    // each side on its own.
    linker.ReplyField(L"one too many", L"char", 1);
    EXPECT_EQ(linker.Start(), -704);
}

TEST(Linker2, HexReadsKeepZeroBytes) {
    Linker2 linker;
    EXPECT_EQ(linker.RspHex(), L"");  // before any reply
    EXPECT_EQ(linker.ValHex(L"Text"), L"");
    EXPECT_EQ(linker.ReplyLength(), 0);

    Scenario plan;
    plan.Do = Scenario::Action::Reply;
    plan.RequestBytes = 4;
    // Ten bytes, as wide as the layout below (4 + 4 + 0 + 2), so neither a framing nor RspLen is
    // needed.
    plan.Reply = FromHex("41 00 42 00 FF 00 00 01 00 00");
    TestPeer peer(plan);
    DeclareRequest(linker);
    linker.ReplyField(L"Text", L"char", 4);
    linker.ReplyField(L"Num", L"numeric", 4);
    // A char field of width 0 is valid and takes no bytes, so Pad starts right after Num.
    linker.ReplyField(L"Empty", L"char", 0);
    linker.ReplyField(L"Pad", L"char", 2);
    linker.Host(peer);
    ASSERT_EQ(linker.Start(), 0);
    EXPECT_EQ(linker.Text(&ILinker2::GetRspVal), L"A");  // unchanged: up to the first zero byte
    EXPECT_EQ(linker.Val(L"Text"), L"A");
    EXPECT_EQ(linker.RspHex(), L"41004200FF0000010000");
    EXPECT_EQ(linker.ValHex(L"text"), L"41004200");
    // The bytes as received, not the number: the byte order setting plays no part in hexadecimal
    // reads.
    EXPECT_EQ(linker.ValHex(L"Num"), L"FF000001");
    EXPECT_EQ(linker.ValHex(L"Empty"), L"");
    EXPECT_EQ(linker.ValHex(L"Pad"), L"0000");
    EXPECT_EQ(linker.ValHex(L"Code"), L"");  // a request field, not in the reply layout
    EXPECT_EQ(linker.ValHex(L"missing"), L"");
}

TEST(Linker2, NewMembersReturnSOkAndGuardNullOutPointers) {
    Linker2 linker;
    ASSERT_NE(linker.Get(), nullptr);
    // The setter puts up with a null result pointer, while the getters below answer E_POINTER:
    // without the pointer they have nothing to deliver.
    EXPECT_EQ(linker->SetReplyField(nullptr, nullptr, 0, nullptr), S_OK);
    // A null BSTR stands for the empty string by COM convention, and reads back as one.
    EXPECT_EQ(linker->put_Framing(nullptr), S_OK);
    EXPECT_EQ(linker.Text(&ILinker2::get_Framing), L"");
    EXPECT_EQ(linker->GetValHex(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(linker->GetRspHex(nullptr), E_POINTER);
    EXPECT_EQ(linker->get_Framing(nullptr), E_POINTER);
    EXPECT_EQ(linker->get_FramingCountsPrefix(nullptr), E_POINTER);
    EXPECT_EQ(linker->get_ReplyLength(nullptr), E_POINTER);
    // VARIANT_TRUE is -1, but callers also pass 1. Whatever is not VARIANT_FALSE must read back as
    // VARIANT_TRUE. The 7 in back is neither, so a getter that writes nothing fails.
    for (const VARIANT_BOOL given : {VARIANT_BOOL(1), VARIANT_TRUE, VARIANT_FALSE}) {
        EXPECT_EQ(linker->put_FramingCountsPrefix(given), S_OK);
        VARIANT_BOOL back = 7;
        EXPECT_EQ(linker->get_FramingCountsPrefix(&back), S_OK);
        EXPECT_EQ(back, given == VARIANT_FALSE ? VARIANT_FALSE : VARIANT_TRUE);
    }
}

// Reply rows are judged at StartAction, before anything is sent, with
// SetField's codes and messages.
TEST(Linker2, ReplyRowsAreJudgedAsRequestRows) {
    // "CHAR" gets past the type check and fails on its width, so types ignore case. A negative
    // width is refused for char too, although 0 is allowed.
    struct Case {
        const wchar_t* Type;
        LONG Width;
        LONG Result;
        const wchar_t* ErrMsg;
    } const cases[] = {
        {L"number", 2, -701, L"Undefined VarType[numeric/char](VarType=number)"},
        {L"numeric", 3, -702, L"Undefined VarLen[2/4/8](Varlen=3)"},
        {L"CHAR", -1, -702, L"Undefined VarLen[2/4/8](Varlen=-1)"},
    };
    for (const Case& c : cases) {
        TestPeer peer(Doing(Scenario::Action::Echo));
        Linker2 linker;
        // A valid request field, since an object without one is refused with -700 whatever its
        // reply rows say.
        linker.Field(L"a", L"char", 1, L"x");
        linker.ReplyField(L"r", c.Type, c.Width);
        linker.Host(peer);
        EXPECT_EQ(linker.Start(), c.Result);
        EXPECT_EQ(linker.ErrMsg(), c.ErrMsg);
        Sleep(50);
        EXPECT_EQ(peer.Accepted(), 0u);
    }
}

// A pooled object goes to its next client as new, ILinker2's settings too.
TEST(Linker2, DeactivateResetsTheNewSettingsToo) {
    Scenario plan;
    plan.Do = Scenario::Action::Reply;
    plan.RequestBytes = 6;
    plan.Reply = FromHex("00 07 58 59 5A 00 00 01 00");
    TestPeer peer(plan);
    Linker2 linker;
    DeclareRequest(linker);
    DeclareReplyLayout(linker);
    linker.Host(peer);
    linker.Framing(L"binary2");
    ASSERT_EQ(linker.Start(), 0) << linker.ErrMsg();
    // Set only after the exchange: with the prefix counted, the reply's 00 07 would announce 5
    // bytes of body instead of 7.
    linker->put_FramingCountsPrefix(VARIANT_TRUE);

    IObjectControl* control = nullptr;
    // Deactivate is what COM+ calls when an object leaves its client; the test calls it directly.
    // QueryInterface added a reference, which the Release below gives back while linker keeps its
    // own.
    ASSERT_EQ(linker->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control)), S_OK);
    control->Deactivate();
    control->Release();
    EXPECT_EQ(linker.Text(&ILinker2::get_Framing), L"");
    // Starts as the opposite of the expected value, so a getter that writes nothing fails.
    VARIANT_BOOL counts = VARIANT_TRUE;
    linker->get_FramingCountsPrefix(&counts);
    EXPECT_EQ(counts, VARIANT_FALSE);
    EXPECT_EQ(linker.ReplyLength(), 0);
    EXPECT_EQ(linker.RspHex(), L"");
    EXPECT_EQ(linker.Val(L"Tag"), L"");
    // No reply layout is left: a request field alone is a whole message again.
    EXPECT_EQ(linker.Start(), -700);
}

// The connection's members: defaults, round trips, their refusal before
// anything is sent, fail-over to an IPv6 host and ConnectedHost, and a
// pooled object's reset.
TEST(Linker2, ConnectionSettings) {
    Linker2 linker;
    ASSERT_NE(linker.Get(), nullptr);
    for (HRESULT result : {linker->get_ConnectTimeout(nullptr), linker->get_ReceiveTimeout(nullptr),
                           linker->get_Tls(nullptr), linker->get_TlsServerName(nullptr),
                           linker->get_TlsCertificateHash(nullptr), linker->get_FailOver(nullptr),
                           linker->get_ConnectedHost(nullptr)}) {
        EXPECT_EQ(result, E_POINTER);
    }
    const auto number = [&](HRESULT (STDMETHODCALLTYPE ILinker2::*get)(LONG*)) {
        LONG value = -1;
        EXPECT_EQ((linker.Get()->*get)(&value), S_OK);
        return value;
    };
    const auto flag = [&](HRESULT (STDMETHODCALLTYPE ILinker2::*get)(VARIANT_BOOL*)) {
        VARIANT_BOOL value = 7;
        EXPECT_EQ((linker.Get()->*get)(&value), S_OK);
        return value;
    };
    // Used on the new object and again after Deactivate, so that a reset object is held to the
    // same values as a fresh one.
    const auto expectDefaults = [&] {
        EXPECT_EQ(number(&ILinker2::get_ConnectTimeout), 2000);
        EXPECT_EQ(number(&ILinker2::get_ReceiveTimeout), 30000);
        EXPECT_EQ(flag(&ILinker2::get_Tls), VARIANT_FALSE);
        EXPECT_EQ(flag(&ILinker2::get_FailOver), VARIANT_FALSE);
        EXPECT_EQ(linker.Text(&ILinker2::get_TlsServerName), L"");
        EXPECT_EQ(linker.Text(&ILinker2::get_TlsCertificateHash), L"");
        EXPECT_EQ(linker.Text(&ILinker2::get_ConnectedHost), L"");
    };
    expectDefaults();

    uint16_t refusing = 0;
    {
        // Borrows a free port from a peer that is gone at the end of the block. With nobody
        // listening there any more, a connection to it is refused.
        TestPeer gone(Scenario{});
        refusing = gone.Port();
    }
    Scenario echo;
    echo.RequestBytes = 2;
    echo.OnIPv6 = true;
    TestPeer peer(echo);
    linker.Field(L"a", L"char", 2, L"hi");
    linker->put_RspLen(2);
    // Hosts are separated by semicolons and tried in order: first the dead port, then the IPv6
    // peer.
    const Bstr host((L"127.0.0.1:" + std::to_wstring(refusing) + L";" + Wide(peer.HostText())).c_str());
    linker->put_HOST(host.Text);

    // Refused before anything is sent, the texts kept as given.
    linker->put_ConnectTimeout(0);
    EXPECT_EQ(linker.Start(), -708);
    EXPECT_EQ(linker.ErrMsg(), L"Undefined Timeout[1-3600000](ConnectTimeout=0)");
    linker->put_ConnectTimeout(30000);  // a refusal is seen at once, not after the limit
    const Bstr badHash(L"12:34");
    linker->put_TlsCertificateHash(badHash.Text);
    EXPECT_EQ(linker.Start(), -709);
    EXPECT_EQ(linker.ErrMsg(), L"Undefined TlsCertificateHash[SHA-256, 64 hex digits](TlsCertificateHash=12:34)");
    EXPECT_EQ(linker.Text(&ILinker2::get_TlsCertificateHash), L"12:34");
    const Bstr none(L"");
    // Takes the bad hash away again, or the next Start would stop at -709 before it tried a host.
    linker->put_TlsCertificateHash(none.Text);

    // The first host refuses: -201 naming it, then the second with FailOver.
    EXPECT_EQ(linker.Start(), -201);
    EXPECT_EQ(linker.ErrMsg(), L"Socket Open Error(HOST=127.0.0.1, PORT=" + std::to_wstring(refusing) + L")");
    // Off by default, which is why the call above gave up after the first host.
    EXPECT_EQ(linker->put_FailOver(VARIANT_TRUE), S_OK);
    EXPECT_EQ(linker.Start(), 0) << linker.ErrMsg();
    EXPECT_EQ(linker.Text(&ILinker2::get_ConnectedHost), Wide(peer.HostText()));
    // The peer saw a single request: the three failed calls before it sent nothing here.
    EXPECT_EQ(peer.Requests(1).size(), 1u);

    const Bstr name(L"host.example");
    // These come after the last exchange. They are read back and then reset, and no connection is
    // made with them.
    linker->put_TlsServerName(name.Text);
    linker->put_Tls(VARIANT_TRUE);
    linker->put_ReceiveTimeout(3600000);
    EXPECT_EQ(linker.Text(&ILinker2::get_TlsServerName), L"host.example");
    EXPECT_EQ(flag(&ILinker2::get_Tls), VARIANT_TRUE);
    EXPECT_EQ(number(&ILinker2::get_ReceiveTimeout), 3600000);
    IObjectControl* control = nullptr;
    ASSERT_EQ(linker->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control)), S_OK);
    control->Deactivate();
    control->Release();
    // By now both timeouts, Tls, FailOver, the server name and ConnectedHost differ from their
    // defaults, so only the reset can bring these back.
    expectDefaults();
}

}  // namespace
}  // namespace oskiva::test
