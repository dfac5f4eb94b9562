// The exchange trace: the record it writes, masking, failure causes, the
// notes on what went silently wrong, rotation, and that a trace never changes
// an exchange. Runs in a private network namespace (a name is resolved).
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "trace/Trace.h"
#include "trace/TraceFile.h"
#include "tests/support/Hex.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TraceRecords.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace oskiva {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Scenario;
using test::TestPeer;

// A folder of its own for each test, removed at the end.
struct TraceFolder {
    fs::path Path;
    TraceFolder() {
        // Process id and counter together keep folders apart both between test programs running at
        // once and between tests of one program, also when a test makes several folders in a loop.
        static std::atomic<int> counter{0};
        Path = fs::temp_directory_path() /
               ("oskiva-trace-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++));
        fs::create_directories(Path);
    }
    ~TraceFolder() {
        // The overload with an error code reports a failure instead of throwing. A throw out of a
        // destructor would end the whole test program, and a folder that cannot be removed is no
        // reason for that.
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    // The settings take a UTF-8 path, so the name is given out as UTF-8. On Windows string() would
    // give the process's narrow code page instead. ReadAll and WriteFile turn the text back with
    // u8path, so names from here should go through them.
    std::string File(const char* name = "trace.log") const { return (Path / name).u8string(); }
};

std::string ReadAll(const std::string& path) { return test::ReadFileText(fs::u8path(path).string()); }
std::vector<std::string> Records(const std::string& text) { return test::TraceRecords(text); }

// A Linker with a trace of its own, as the COM object holds them (the trace
// goes first); a test seam, not a product class.
struct TracedLinker : Linker {
    using Linker::Linker;
    // Passes the object itself as the Linker to trace. The result is false when the trace stays
    // off, for instance for an empty path or a file that was refused; tests check it because an
    // exchange runs the same way without a trace.
    bool EnableTrace(const TraceSettings& settings) { return Tracer.Enable(*this, settings); }
    bool Tracing() const { return Tracer.On(); }
    // As a derived member it is destroyed before the Linker base, so the trace never outlives the
    // object it was enabled on.
    ExchangeTrace Tracer;
};

// A TimeLimit is seconds and microseconds: {0, 300000} is 0.3 s, and the {0, 200000} a later test
// passes shows up in its record as "0.200 s". The short connect limit keeps a failing case from
// holding up the run; the receive limit is left to the caller since some tests wait for it to
// pass.
std::unique_ptr<TracedLinker> NewLinker(TimeLimit receiveTimeout = DefaultReceiveTimeout) {
    ConnectionOptions options;
    options.ConnectTimeout = {0, 300000};
    options.ReceiveTimeout = receiveTimeout;
    return std::make_unique<TracedLinker>(options);
}

TEST(Trace, OneRecordHoldsTheStepsTheDumpsAndTheResult) {
    TraceFolder folder;
    Scenario echo;
    // The peer echoes once it has these six bytes: two of Code and four of Pin. The number has to
    // agree with the fields set below and with PutRspLen, or one side would wait for bytes that
    // never come.
    echo.RequestBytes = 6;
    TestPeer peer(echo);
    auto linker = NewLinker();
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "")));
    // 4660 is 0x1234, stored low byte first as 34 12. In the text column of the raw reply 34 is
    // the character 4 and 12 is not printable, so with Pin the six bytes read "4.1234".
    linker->SetField(u"Code", u"numeric", 2, u"4660");
    linker->SetField(u"Pin", u"char", 4, u"1234");
    linker->PutHost(peer.HostText().c_str());
    linker->PutRspLen(6);
    ASSERT_EQ(linker->StartAction(), 0);

    const std::vector<std::string> records = Records(ReadAll(folder.File()));
    ASSERT_EQ(records.size(), 1u);
    const std::string port = std::to_string(peer.Port());
    // The whole record has to match, not a part of it, so an extra line such as a note or a cause
    // fails the test. Times, ids and the column headers vary or are checked elsewhere and are
    // matched loosely; the port is spliced in from the peer. No reply layout is set, so the
    // reply's rows are cut by the request's fields.
    const std::regex shape(
        "=== exchange \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z pid \\d+ tid \\d+ object \\d+ #1\n"
        "host \"127\\.0\\.0\\.1\" port " + port + " address 127\\.0\\.0\\.1\n"
        "steps\n"
        "  resolve +[0-9.]+ ms  127\\.0\\.0\\.1\n"
        "  connect +[0-9.]+ ms  \n"
        "  send +[0-9.]+ ms  6 bytes\n"
        "  receive +[0-9.]+ ms  6 bytes\n"
        "  close +[0-9.]+ ms  \n"
        "request 6 bytes\n"
        "offset .*\n"
        " +0 +2  Code +34 12 +\"4660\"\n"
        " +2 +4  Pin +31 32 33 34 +\"1234\"\n"
        "reply 6 of 6 bytes\n"
        "offset .*\n"
        " +0 +2  Code +34 12 +\"4660\"\n"
        " +2 +4  Pin +31 32 33 34 +\"1234\"\n"
        "00000000  34 12 31 32 33 34 +\\|4\\.1234\\|\n"
        "result 0 ErrMsg \"\"\n"
        "=== end .*\n\n");
    EXPECT_TRUE(std::regex_match(records[0], shape)) << records[0];
}

// A record's start and request are written while the reply is awaited: each
// record holds its own exchange's number and request, whether the exchange
// came whole, failed after sending, or sent nothing, in any order.
TEST(Trace, EachRecordHoldsItsOwnExchangeWhateverCameBefore) {
    TraceFolder folder;
    Scenario echo;
    echo.RequestBytes = 4;
    TestPeer answering(echo);
    TestPeer closing(Doing(Scenario::Action::CloseAtOnce));
    auto linker = NewLinker();
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "")));
    linker->PutRspLen(4);
    struct Case {
        const TestPeer* Peer;  // null: no host, nothing is sent
        const char16_t* Value;
        const char* Shown;
        const char* Result;  // the closing peer's reset reads as a close under Wine
    };
    // One object runs through all six in turn: success, no host, close, success, close, no host.
    // Each outcome thus follows a different one, and a number or request kept from the exchange
    // before would turn up in the wrong record.
    const Case cases[] = {
        {&answering, u"1111", "\"1111\"", "result 0 "},
        {nullptr, u"2222", "\"2222\"", "result -201 "},
        {&closing, u"3333", "\"3333\"", "result -250 "},
        {&answering, u"4444", "\"4444\"", "result 0 "},
        {&closing, u"5555", "\"5555\"", "result -250 "},
        {nullptr, u"6666", "\"6666\"", "result -201 "},
    };
    for (const Case& c : cases) {
        // Each exchange starts from an empty layout, so its request is the one four-byte Pin and
        // the record can be checked for "request 4 bytes".
        linker->ClearFields();
        linker->SetField(u"Pin", u"char", 4, c.Value);
        linker->PutHost(c.Peer != nullptr ? c.Peer->HostText().c_str() : u"");
        linker->StartAction();
    }
    const std::vector<std::string> records = Records(ReadAll(folder.File()));
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& record = records[i];
        // Records of an object are numbered from 1, so the exchange at index 0 is " #1". The
        // number stands at the end of the start line, hence the line break in the first check, and
        // before a comma in the end line, hence the comma in the other.
        const std::string number = " #" + std::to_string(i + 1);
        EXPECT_NE(record.find(number + "\n"), std::string::npos) << record;
        EXPECT_NE(record.find("=== end pid " + std::to_string(CurrentProcessId()) + " object"), std::string::npos);
        EXPECT_NE(record.find(number + ","), std::string::npos) << record;
        EXPECT_NE(record.find(cases[i].Result), std::string::npos) << record;
        for (size_t k = 0; k < std::size(cases); ++k) {
            // The shown value must be present exactly when k is the record's own index. With six
            // records and six values that makes 36 checks, which find both a missing request and
            // one that leaked in from another exchange.
            EXPECT_EQ(record.find(cases[k].Shown) != std::string::npos, k == i) << i << " " << k << "\n" << record;
        }
        // The steps stand between the start and the request.
        EXPECT_LT(record.find("steps\n"), record.find("request 4 bytes")) << record;
    }
}

// The request dump inside a record, for several layouts and masks; the
// masked values and bytes appear nowhere in the record, not even in the
// raw reply (the peer echoes the request).
// An exchange of more steps than a record keeps: the first 31, how many were
// left out, and the last.
TEST(Trace, StepsBeyondThoseKeptAreCountedAndTheLastIsShown) {
    TraceFolder folder;
    Scenario pieces;
    pieces.Do = Scenario::Action::ReplyInPieces;
    pieces.RequestBytes = 1;
    // Forty bytes sent one at a time, 3 ms apart, so that they arrive in many receives. If each is
    // received alone there are 44 steps: resolve, connect, send, 40 receives and close. Of these
    // 31 are kept and the last is shown, which leaves 12 out.
    pieces.Reply = Bytes(40, 'r');
    pieces.PieceSize = 1;
    pieces.GapMs = 3;
    TestPeer peer(pieces);
    auto linker = NewLinker();
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "")));
    linker->SetField(u"a", u"char", 1, u"x");
    linker->PutHost(peer.HostText().c_str());
    linker->PutRspLen(40);
    ASSERT_EQ(linker->StartAction(), 0);

    const std::vector<std::string> records = Records(ReadAll(folder.File()));
    ASSERT_EQ(records.size(), 1u);
    const std::string& record = records[0];
    const size_t begin = record.find("steps\n");
    const size_t end = record.find("request ");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos);
    // Skips the six characters of "steps" and its line break, and stops before the request
    // section, so that the pattern sees nothing but step lines.
    const std::string steps = record.substr(begin + 6, end - begin - 6);
    // The count left out may be any number above zero, because the system can hand over several
    // pieces in one receive. The test still needs at least 29 receives: with resolve, connect,
    // send and close that makes 33 steps, one more than the 32 shown.
    const std::regex shape("(  (resolve|connect|send|receive) [^\n]*\n){31}"
                           "  \\.\\.\\. [1-9][0-9]* steps left out\n"
                           "  close [^\n]*\n");
    EXPECT_TRUE(std::regex_match(steps, shape)) << steps;
}

// Compares the two field rows character for character, column widths included, and then searches
// the whole record for what the mask should hide. The peer echoes the request, so a value masked
// in the request but not in the reply is found as well.
TEST(Trace, RequestDumpsAndMasks) {
    struct Case {
        bool NetworkOrder;
        const char* Mask;
        const char* Request;  // the record's request section after its header row
        const char* Hidden;   // a text the record must not hold, or ""
    };
    // The second case turns 4660 from 34 12 into 12 34 and leaves the text field as it is. The
    // masks show that case is ignored, since "PIN" hides Pin, that patterns are separated by
    // semicolons and that a star stands for the rest of a name, or alone for each field.
    const Case cases[] = {
        {false, "",
         "     0      2  Code              34 12                                            \"4660\"\n"
         "     2      4  Pin               31 32 33 34                                      \"1234\"\n",
         ""},
        {true, "",
         "     0      2  Code              12 34                                            \"4660\"\n"
         "     2      4  Pin               31 32 33 34                                      \"1234\"\n",
         ""},
        {false, "PIN",
         "     0      2  Code              34 12                                            \"4660\"\n"
         "     2      4  Pin               *                                                *\n",
         "1234"},
        {false, "x;P*",
         "     0      2  Code              34 12                                            \"4660\"\n"
         "     2      4  Pin               *                                                *\n",
         "31 32"},
        {false, "*",
         "     0      2  Code              *                                                *\n"
         "     2      4  Pin               *                                                *\n",
         "34 12"},
    };
    for (const Case& c : cases) {
        TraceFolder folder;
        Scenario echo;
        echo.RequestBytes = 6;
        TestPeer peer(echo);
        auto linker = NewLinker();
        ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), c.Mask)));
        if (c.NetworkOrder) linker->ApplyNetworkByteOrder();
        linker->SetField(u"Code", u"numeric", 2, u"4660");
        linker->SetField(u"Pin", u"char", 4, u"1234");
        linker->PutHost(peer.HostText().c_str());
        linker->PutRspLen(6);
        ASSERT_EQ(linker->StartAction(), 0);
        const std::string record = ReadAll(folder.File());
        const size_t start = record.find("request 6 bytes\n");
        ASSERT_NE(start, std::string::npos) << record;
        // "request 6 bytes" with its line break is 16 characters, so the search begins at the
        // header row. One past that row's line break is the first field row, where the comparison
        // starts.
        const size_t rows = record.find('\n', start + 16) + 1;
        EXPECT_EQ(record.substr(rows, std::strlen(c.Request)), c.Request) << "mask " << c.Mask;
        if (c.Hidden[0] != 0) {
            EXPECT_EQ(record.find(c.Hidden), std::string::npos) << "mask " << c.Mask << "\n" << record;
            // This is how the raw reply's text column would read with nothing masked. Masking
            // either field changes it, so it must be missing in each of the three masked cases.
            EXPECT_EQ(record.find("|4.1234|"), std::string::npos) << record;
        }
    }
}

// Each failure: its code, and the cause and bytes the record names. The
// same exchange without a trace gives the same code, message and request.
TEST(Trace, NamesTheCauseOfEachFailure) {
    struct Case {
        const char* Title;
        Scenario::Action Do;
        const char* Reply;
        const char* Host;  // "" for the peer's
        int32_t Code;
        const char* Cause;
        const char* Bytes;  // a raw reply row the record holds, or ""
    };
    const Case cases[] = {
        {"control", Scenario::Action::Reply, "41 42 43 44 45 46 47 48", "", 0, "", "|ABCDEFGH|"},
        {"silent peer", Scenario::Action::Silent, "", "", RecvError,
         "cause timed out: nothing more within 0.200 s after 0 of 8 bytes\n", ""},
        {"close after a few bytes", Scenario::Action::ReplyThenClose, "41 42 43", "", RecvError,
         "cause the peer closed the connection after 3 of 8 bytes\n", "00000000  41 42 43 "},
        {"reset", Scenario::Action::ReplyThenReset, "", "", RecvError,
#ifdef _WIN32
         // Windows says WSAECONNRESET; Wine reports a reset as the peer's close.
         " after 0 of 8 bytes",
#else
         "cause receive failed after 0 of 8 bytes, socket error 104 (ECONNRESET: connection reset by peer)\n",
#endif
         ""},
        {"refused", Scenario::Action::Echo, "", "refused", SocketOpenError,
#ifdef _WIN32
         "cause connection refused, socket error 10061 (WSAECONNREFUSED: connection refused)\n",
#else
         "cause connection refused, socket error 111 (ECONNREFUSED: connection refused)\n",
#endif
         ""},
        {"name not found", Scenario::Action::Echo, "", "no-such-host.invalid:80", SocketOpenError,
         "cause name not found: \"no-such-host.invalid\"", ""},
    };
    uint16_t freePort = 0;
    {
        // The peer is gone at the end of the block and its port with it. The number stays behind
        // for the "refused" case, which needs a port on which nobody listens.
        const TestPeer gone(Scenario{});
        freePort = gone.Port();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        int32_t codes[2];
        std::string messages[2];
        Bytes requests[2];
        TraceFolder folder;
        // The first pass runs without a trace and the second with one, and the index keeps their
        // results apart. Each pass gets a peer and a linker of its own, so both are first
        // exchanges and can be compared directly.
        for (int traced = 0; traced < 2; ++traced) {
            Scenario scenario;
            scenario.Do = c.Do;
            scenario.RequestBytes = 4;
            scenario.Reply = test::FromHex(c.Reply);
            TestPeer peer(scenario);
            // This limit is what ends the silent peer's case; its cause line names it as 0.200 s.
            auto linker = NewLinker({0, 200000});
            if (traced == 1) {
                ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "")));
            }
            linker->SetField(u"Id", u"char", 4, u"ABCD");
            // "refused" is a marker, not a host name: it is replaced by the port freed above,
            // which is not known when the table is written. An empty text means the peer of this
            // pass.
            const std::string host = std::string(c.Host) == "refused" ? "127.0.0.1:" + std::to_string(freePort) : c.Host;
            // Either text may be a temporary, and it lives until the end of this full expression,
            // so its pointer holds good for the call and no longer. Copying character by character
            // is enough because the hosts in the table are plain ASCII.
            linker->PutHost(host.empty() ? peer.HostText().c_str() : std::u16string(host.begin(), host.end()).c_str());
            linker->PutRspLen(8);
            codes[traced] = linker->StartAction();
            messages[traced] = linker->GetErrText();
            // Only cases that use the peer have a request to collect. For the refused port and the
            // unknown name both entries stay empty, and the comparison below then holds trivially.
            if (host.empty()) requests[traced] = peer.Requests(1).at(0);
        }
        EXPECT_EQ(codes[0], c.Code);
        EXPECT_EQ(codes[1], codes[0]);
        EXPECT_EQ(messages[1], messages[0]);
        EXPECT_EQ(requests[1], requests[0]);
        const std::vector<std::string> records = Records(ReadAll(folder.File()));
        ASSERT_EQ(records.size(), 1u);
        if (c.Cause[0] != 0) {
            EXPECT_NE(records[0].find(c.Cause), std::string::npos) << records[0];
        } else {
            EXPECT_EQ(records[0].find("cause"), std::string::npos) << records[0];
        }
        if (c.Bytes[0] != 0) {
            EXPECT_NE(records[0].find(c.Bytes), std::string::npos) << records[0];
        }
    }
}

// A framing with a prefix and a reply layout: the record shows the prefixes
// apart from the messages, cuts the reply by its own layout, says how short
// it is, and masks the reply layout's fields.
TEST(Trace, ThePrefixTheReplyLayoutAndAShortReply) {
    struct Case {
        const char* Mask;
        const char* Reply;  // the record's reply section, up to the result
    } const cases[] = {
        {"",
         "reply layout 2 fields, 8 bytes\n"
         "reply 3 of 3 bytes behind the prefix 00 03\n"
         "offset  width  field             bytes                                            value\n"
         "     0      2  Status            07 00                                            \"7\"\n"
         "     2      6  Text              4F                                               \"O\"\n"
         "short: 3 of the layout's 8 bytes; \"Text\" is cut after 1 of its 6 bytes\n"
         "00000000  07 00 4F                                          |..O|\n"
         "result 0 "},
        {"text",
         "reply layout 2 fields, 8 bytes\n"
         "reply 3 of 3 bytes behind the prefix 00 03\n"
         "offset  width  field             bytes                                            value\n"
         "     0      2  Status            07 00                                            \"7\"\n"
         "     2      6  Text              *                                                *\n"
         "short: 3 of the layout's 8 bytes; \"Text\" is cut after 1 of its 6 bytes\n"
         "00000000  07 00 **                                          |...|\n"
         "result 0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mask);
        TraceFolder folder;
        Scenario reply;
        reply.Do = Scenario::Action::Reply;
        // Two bytes of prefix and six of message. The peer answers after it has read this many, so
        // a framing with a longer prefix needs a larger number here.
        reply.RequestBytes = 2 + 6;
        // The prefix 00 03 announces three bytes. 07 00 is Status, low byte first, so 7; 4F is the
        // letter O, the first of Text's six bytes. The layout's other five bytes never come, which
        // the record reports as short.
        reply.Reply = test::FromHex("00 03 07 00 4F");
        TestPeer peer(reply);
        auto linker = NewLinker();
        ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), c.Mask)));
        // The capital letter is deliberate: the name is accepted whatever its case, and the record
        // shows it as "binary2". No PutRspLen follows, because with this framing the length of the
        // reply comes from its prefix.
        linker->PutFraming(u"Binary2");
        linker->SetField(u"Code", u"numeric", 2, u"4660");
        linker->SetField(u"Pin", u"char", 4, u"1234");
        linker->SetReplyField(u"Status", u"numeric", 2);
        linker->SetReplyField(u"Text", u"char", 6);
        linker->PutHost(peer.HostText().c_str());
        ASSERT_EQ(linker->StartAction(), 0) << linker->GetErrText();
        const std::vector<std::string> records = Records(ReadAll(folder.File()));
        ASSERT_EQ(records.size(), 1u);
        const std::string& record = records[0];
        EXPECT_NE(record.find("framing binary2\n"
                              "request 6 bytes behind the prefix 00 06\n"
                              "offset  width  field             bytes                                            value\n"
                              "     0      2  Code              34 12                                            \"4660\"\n"
                              "     2      4  Pin               31 32 33 34                                      \"1234\"\n"),
                  std::string::npos)
            << record;
        EXPECT_NE(record.find(c.Reply), std::string::npos) << record;
        // A reply shorter than its layout is not a failure here: the exchange returned 0, so the
        // record says "short" but names no cause.
        EXPECT_EQ(record.find("cause"), std::string::npos) << record;
        // Checks the record against what the peer really received: the prefix 00 06, high byte
        // first, and then the same six bytes the record shows as the request.
        EXPECT_EQ(peer.Requests(1).at(0), test::FromHex("00 06 34 12 31 32 33 34"));
    }
}

// A reply field of a decimal type whose bytes are no such number reads
// empty; the exchange succeeds, and the record says which byte and why.
TEST(Trace, SaysWhyAReplyFieldDidNotRead) {
    TraceFolder folder;
    Scenario reply;
    reply.Do = Scenario::Action::Reply;
    reply.RequestBytes = 1;
    // Five bytes, the sum of the two widths in the reply layout: 31 32 33 is Count, and 12 3A is
    // Amount. Packed numbers end in a sign nibble, here the A of 3A. The offset 4 in the expected
    // text counts from the start of the reply, not of the field.
    reply.Reply = test::FromHex("31 32 33 12 3A");
    TestPeer peer(reply);
    auto linker = NewLinker();
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "")));
    linker->SetField(u"Ask", u"char", 1, u"Q");
    linker->SetReplyField(u"Count", u"zoned", 3);
    linker->SetReplyField(u"Amount", u"packed:2", 2);
    linker->PutHost(peer.HostText().c_str());
    ASSERT_EQ(linker->StartAction(), 0) << linker->GetErrText();
    const std::vector<std::string> records = Records(ReadAll(folder.File()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("     0      3  Count             31 32 33                                         \"123\"\n"
                              "     3      2  Amount            12 3A                                            \"\"\n"
                              "                                 read empty: byte 3A at offset 4: a sign nibble other "
                              "than C, D or F\n"),
              std::string::npos)
        << records[0];
}

// Every refusal and failure of a framing or a reply layout: the record's
// reply line and the cause it names.
TEST(Trace, NamesTheCauseOfEachFramingAndReplyLayoutRefusal) {
    struct Case {
        const char* Title;
        const char16_t* Framing;
        // How many prefix bytes the peer has to read before the 12 bytes of the request. It is 0
        // for "close", which puts no prefix in front, and for the cases refused before anything is
        // sent.
        int PrefixBytes;
        bool BadReplyField;
        Scenario::Action Do;
        // Hex, with the prefix included. 01 20 read low byte first is 0x2001, so 8,193, one above
        // the highest length accepted. 00 09 promises nine bytes where three follow, and 41 42 are
        // the letters AB where ascii2 wants two digits.
        const char* Reply;
        int32_t Code;
        const char* Says;   // the reply line, or ""
        const char* Cause;  // "" for none
    } const cases[] = {
        {"control", u"close", 0, false, Scenario::Action::ReplyThenClose, "07 00 4F", 0,
         "reply 3 bytes, up to the peer's close\n", ""},
        {"no such framing", u"binary3", 0, false, Scenario::Action::Echo, "", UndefinedFraming, "",
         "cause Framing \"binary3\" is none of \"\", close, binary2, binary4, binary2le, binary4le, ascii1 to ascii8: "
         "nothing was sent\n"},
        {"a request too long for its prefix", u"ascii1", 0, false, Scenario::Action::Echo, "", ExceedLengthPrefix, "",
         "cause a length of 12 bytes does not fit the ascii1 prefix of 1 digit: nothing was sent\n"},
        {"a prefix that is no number", u"ascii2", 2, false, Scenario::Action::Reply, "41 42 07 00", LengthPrefixError,
         "reply 0 bytes behind the prefix 41 42, which is no length\n",
         "cause the reply's prefix 41 42 cannot be used: nothing was decoded\n"},
        {"a prefix above 8,192", u"binary2le", 2, false, Scenario::Action::Reply, "01 20", LengthPrefixError,
         "reply 0 bytes behind the prefix 01 20, which is no length\n",
         "cause the reply's prefix 01 20 cannot be used: nothing was decoded\n"},
        {"a reply shorter than its prefix says", u"binary2", 2, false, Scenario::Action::ReplyThenClose, "00 09 07 00 4F",
         RecvError, "reply 3 of 9 bytes behind the prefix 00 09\n",
         "cause the peer closed the connection after 3 of 9 bytes\n"},
        {"a close within the prefix", u"binary4", 4, false, Scenario::Action::ReplyThenClose, "00 00", RecvError,
         "reply prefix 2 of 4 bytes: 00 00\n", "cause the peer closed the connection after 2 of the prefix's 4 bytes\n"},
        {"a refused reply field", u"", 0, true, Scenario::Action::Echo, "", UndefinedVarType, "",
         "cause the reply layout was refused at its field 2 \"Bad\" before anything was sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        TraceFolder folder;
        Scenario scenario;
        scenario.Do = c.Do;
        scenario.RequestBytes = 12 + c.PrefixBytes;
        scenario.Reply = test::FromHex(c.Reply);
        TestPeer peer(scenario);
        auto linker = NewLinker({0, 300000});
        ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "")));
        linker->PutFraming(c.Framing);
        // The width of 12 decides the ascii1 case: the length 12 takes two digits and that prefix
        // has one. The value is shorter than the field, but it is the field's width that counts.
        linker->SetField(u"Id", u"char", 12, u"ABCD");
        linker->SetReplyField(u"Status", u"numeric", 2);
        // "varchar" is no type the layout knows, so the exchange is refused at field 2 with
        // UndefinedVarType. The other cases get a Text field, which makes the reply layout 8 bytes
        // long.
        linker->SetReplyField(c.BadReplyField ? u"Bad" : u"Text", c.BadReplyField ? u"varchar" : u"char", 6);
        linker->PutHost(peer.HostText().c_str());
        EXPECT_EQ(linker->StartAction(), c.Code) << linker->GetErrText();
        const std::vector<std::string> records = Records(ReadAll(folder.File()));
        ASSERT_EQ(records.size(), 1u);
        if (c.Says[0] != 0) {
            EXPECT_NE(records[0].find(c.Says), std::string::npos) << records[0];
        }
        if (c.Cause[0] != 0) {
            EXPECT_NE(records[0].find(c.Cause), std::string::npos) << records[0];
        } else {
            EXPECT_EQ(records[0].find("cause"), std::string::npos) << records[0];
        }
    }
}

// What the interface reports nothing about: texts stored empty, a HOST that
// left the host empty, a code page that names none, numbers that wrapped.
TEST(Trace, NotesWhatWentSilentlyWrong) {
    struct Case {
        const char* Title;
        int32_t CodePage;
        std::u16string Host;
        std::u16string Name, Type;
        int32_t Width;
        std::u16string Value;
        const char* Mask;
        const char* Note;  // "" for a control case with no note
        // The empty default makes the second check below pass by itself, since find reports an
        // empty text at position 0.
        const char* AlsoNote = "";
    };
    // Serves two limits. As a field name its 200 units pass the 128 bytes allowed. As a host name
    // it passes 127, while with ":80" the whole text is 203 bytes and still under the 255 that
    // HOST may have, so it is the name's own limit that is reported.
    const std::u16string longText(200, u'n');
    // The numeric cases sit on the edges: one byte takes -128 to 255, -32769 is one below what two
    // bytes hold, and 18446744073709551615 is the largest eight-byte value. U+AC00 takes three
    // bytes in UTF-8, so 1000 units pass the first check and fail as 3000 bytes after conversion.
    const Case cases[] = {
        {"control", 65001, u"127.0.0.1:1", u"A", u"numeric", 1, u"255", "", ""},
        {"signed bottom fits", 65001, u"127.0.0.1:1", u"A", u"numeric", 1, u"-128", "", ""},
        {"eight bytes fit", 65001, u"127.0.0.1:1", u"A", u"numeric", 8, u"18446744073709551615", "", ""},
        {"wrapped", 65001, u"127.0.0.1:1", u"A", u"numeric", 1, u"300", "",
         "note: field 1 \"A\": value \"300\" does not fit 1 bytes and wrapped\n"},
        {"wrapped below", 65001, u"127.0.0.1:1", u"A", u"numeric", 2, u" -32769", "",
         "note: field 1 \"A\": value \" -32769\" does not fit 2 bytes and wrapped\n"},
        {"wrapped at eight bytes", 65001, u"127.0.0.1:1", u"A", u"numeric", 8, u"18446744073709551616", "",
         "does not fit 8 bytes and wrapped\n"},
        {"masked wrap shows no value", 65001, u"127.0.0.1:1", u"A", u"numeric", 1, u"300", "a",
         "note: field 1 \"A\": value does not fit 1 bytes and wrapped\n"},
        {"name too long", 65001, u"127.0.0.1:1", longText, u"char", 1, u"x", "",
         "note: field 1 \"\": name of 200 units stored empty: at most 128 bytes fit\n"},
        {"value too long", 65001, u"127.0.0.1:1", u"V", u"char", 1, std::u16string(3000, u'v'), "",
         "note: field 1 \"V\": value of 3000 units stored empty: at most 2048 bytes fit\n"},
        {"value too long once converted", 65001, u"127.0.0.1:1", u"V", u"char", 1, std::u16string(1000, u'\uAC00'),
         "", "value of 1000 units stored empty: it is 3000 bytes in code page 65001, at most 2048 fit\n"},
        {"no such code page", 12345, u"127.0.0.1:1", u"A", u"char", 1, u"x", "",
         "note: CodePage 12345 names no code page: no text converts in it\n",
         "note: field 1 \"\": name of 1 units stored empty: it cannot be converted in code page 12345\n"},
        {"host without port", 65001, u"somewhere", u"A", u"char", 1, u"x", "",
         "note: HOST \"somewhere\" left the host empty: its first entry is not \"host:port\"\n"},
        {"host with three entries", 65001, u"a:1;b:2;c:3", u"A", u"char", 1, u"x", "",
         "left the host empty: it has 3 entries separated by \";\", one or two are read\n"},
        {"host name too long", 65001, longText + u":80", u"A", u"char", 1, u"x", "",
         "left the host empty: its host name is 200 bytes, at most 127 fit\n"},
        {"host text too long", 65001, std::u16string(300, u'h') + u":80", u"A", u"char", 1, u"x", "",
         "note: HOST text of 303 units left the host empty: it does not fit 255 bytes in code page 65001\n"},
        {"host empty", 65001, u"", u"A", u"char", 1, u"x", "", "note: HOST was set to the empty text\n"},
        {"char of width 0", 65001, u"127.0.0.1:1", u"V", u"char", 0, u"hello", "",
         "note: field 1 \"V\": value of 5 units stored empty: a \"char\" field of width 0 carries no value\n"},
        {"char of negative width", 65001, u"127.0.0.1:1", u"V", u"char", -3, u"hello", "",
         "note: field 1 \"V\": value of 5 units stored empty: a \"char\" field of width -3 carries no value\n"},
        {"number too long", 65001, u"127.0.0.1:1", u"N", u"numeric", 4, std::u16string(40, u'1'), "",
         "note: field 1 \"N\": value of 40 units stored empty: at most 32 bytes fit\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        TraceFolder folder;
        auto linker = NewLinker();
        ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), c.Mask)));
        // Set before the host and the field because their texts are converted as they are stored.
        // With 12345 set first the field's name cannot be converted, is stored empty, and gives
        // the second note of that case.
        linker->PutCodePage(c.CodePage);
        linker->PutHost(c.Host.c_str());
        linker->SetField(c.Name.c_str(), c.Type.c_str(), c.Width, c.Value.c_str());
        // A reply length of ReplyCapacity makes StartAction refuse the exchange, yet the record is
        // still written. That gives a record with its notes without a peer and without waiting for
        // a connection.
        linker->PutRspLen(ReplyCapacity);  // refused before anything is sent
        linker->StartAction();
        const std::string record = ReadAll(folder.File());
        if (c.Note[0] == 0) {
            EXPECT_EQ(record.find("note:"), std::string::npos) << record;
        } else {
            EXPECT_NE(record.find(c.Note), std::string::npos) << record;
            EXPECT_NE(record.find(c.AlsoNote), std::string::npos) << record;
        }
        if (std::string(c.Mask) == "a") {
            // The value as the record would quote it (a bare "300" may be a process id).
            EXPECT_EQ(record.find("\"300\""), std::string::npos) << record;
        }
    }
}

TEST(Trace, AFileThatWouldPassMaxSizeIsRenamedOnceAndBegunAnew) {
    TraceFolder folder;
    auto linker = NewLinker();
    // One record of this layout is some 450 bytes: each file holds one.
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "", 700)));
    linker->SetField(u"A", u"char", 1, u"x");
    linker->PutRspLen(ReplyCapacity);
    // The second record would take the file from some 450 to some 900 bytes, past 700, so the file
    // is renamed and begun anew. The third does the same and replaces the older file. Record 1 is
    // therefore gone, 2 is in trace.log.1 and 3 in trace.log.
    for (int i = 0; i < 3; ++i) linker->StartAction();

    const std::vector<std::string> current = Records(ReadAll(folder.File()));
    const std::vector<std::string> older = Records(ReadAll(folder.File("trace.log.1")));
    ASSERT_EQ(current.size(), 1u);
    ASSERT_EQ(older.size(), 1u);
    EXPECT_NE(current[0].find(" #3\n"), std::string::npos);
    EXPECT_NE(older[0].find(" #2\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.File("trace.log.1.1")));
}

TEST(Trace, PidPlaceholderAndSettingsWithoutAFileLeaveItOff) {
    TraceFolder folder;
    auto linker = NewLinker();
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File("t-%PID%.log").c_str(), "")));
    // No exchange has run yet: switching the trace on is what creates the file.
    EXPECT_TRUE(fs::exists(folder.File(("t-" + std::to_string(CurrentProcessId()) + ".log").c_str())));
    // Switching on again without a path returns false and also ends the trace that was running, so
    // an object never goes on writing to the file of its former settings.
    EXPECT_FALSE(linker->EnableTrace(MakeTraceSettings("", "")));
    EXPECT_FALSE(linker->Tracing());
}

// A file that cannot be opened, or stops being writable, changes nothing of
// the exchange, and the trace goes off for that object.
TEST(Trace, AnUnwritableFileLeavesTheExchangeAsItIs) {
    Scenario reply;
    reply.Do = Scenario::Action::Reply;
    reply.RequestBytes = 2;
    reply.Reply = test::FromHex("4F 4B");
    TestPeer peer(reply);
#ifdef _WIN32
    // Windows keeps a folder whose file a process holds open: only the first step.
    constexpr int Steps = 1;
#else
    constexpr int Steps = 2;
#endif
    for (int step = 0; step < Steps; ++step) {
        TraceFolder folder;
        auto linker = NewLinker();
        const std::string path = step == 0 ? folder.File("missing/trace.log") : folder.File();
        // Step 0 names a folder that does not exist, so the trace never goes on. Step 1 starts
        // properly and loses its folder afterwards.
        EXPECT_EQ(linker->EnableTrace(MakeTraceSettings(path.c_str(), "")), step == 1);
        if (step == 1) fs::remove_all(folder.Path);  // the folder goes away while tracing is on
        linker->SetField(u"Q", u"char", 2, u"hi");
        linker->PutHost(peer.HostText().c_str());
        linker->PutRspLen(2);
        EXPECT_EQ(linker->StartAction(), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(linker->LastReplyBytes()), "OK");
        // Off in both steps. The second exchange below then shows that the object goes on working
        // once its trace has ended.
        EXPECT_FALSE(linker->Tracing());
        EXPECT_EQ(linker->StartAction(), 0);
    }
    // One peer serves all the steps, with two exchanges in each: four requests, or two on Windows.
    // Each must be the bytes of "hi", 68 69, whatever happened to the trace.
    const std::vector<Bytes> requests = peer.Requests(2 * Steps);
    ASSERT_EQ(requests.size(), 2u * Steps);
    for (const Bytes& request : requests) {
        EXPECT_EQ(request, test::FromHex("68 69"));
    }
}

// A "char" field of negative width takes no bytes: the trace's dump of a
// refused layout shows no bytes at all, never memory before the request.
TEST(Trace, ANegativeWidthShowsNoBytesBeforeTheRequest) {
    // With -16 the following field of 16 bytes would bring the sum of the widths back to 0, and a
    // plain running offset would place B 16 bytes before the buffer. INT32_MIN is the extreme: its
    // positive counterpart does not fit an int32_t.
    for (const int32_t width : {-16, INT32_MIN}) {
        TraceFolder folder;
        auto linker = NewLinker();
        ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "")));
        linker->SetField(u"A", u"char", width, u"x");
        linker->SetField(u"B", u"char", 16, u"y");
        EXPECT_EQ(linker->StartAction(), UndefinedVarLen);
        const std::vector<std::string> records = Records(ReadAll(folder.File()));
        ASSERT_EQ(records.size(), 1u);
        // B stands at offset 0, so A's negative width was not added. Its bytes column is blank
        // because the refused layout has no request to show, while the value comes from the field
        // itself.
        EXPECT_NE(records[0].find("\n     0     16  B                                                                  \"y\"\n"
                                  "result -702 "),
                  std::string::npos)
            << records[0];
    }
}

// A field whose name no longer reads in the CodePage set after it was
// declared is masked while any mask is set, and the record says why.
TEST(Trace, AFieldWhoseNameCannotBeReadIsMaskedWithANote) {
    TraceFolder folder;
    auto linker = NewLinker();
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "Pin")));
    linker->SetField(u"Pin", u"char", 4, u"4711");
    // The order matters: the name was stored under the default code page, and this makes it
    // unreadable afterwards. It can then no longer be compared with the mask "Pin", and the field
    // is hidden rather than shown by mistake.
    linker->PutCodePage(12345);
    linker->PutRspLen(ReplyCapacity);  // refused before anything is sent
    linker->StartAction();
    const std::string record = ReadAll(folder.File());
    // 34 37 31 31 is "4711" as bytes. Both forms are searched for, because the dump has a column
    // for each.
    EXPECT_EQ(record.find("34 37 31 31"), std::string::npos) << record;
    EXPECT_EQ(record.find("4711"), std::string::npos) << record;
    EXPECT_NE(record.find("note: field 1: its name cannot be read in code page 12345 to match it against the mask: "
                          "the field is masked\n"),
              std::string::npos)
        << record;
}

void WriteFile(const std::string& path, const std::string& text) {
    // Binary mode keeps a line break as one byte on Windows too, so that the contents can be
    // compared exactly later. Contents already there are replaced.
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out << text;
}

// The trace writes only into files it made: an existing file is taken only
// when it is empty or begins with a record (natively also only a regular
// file of this user that no one else may read, not a link), and nothing it
// refuses is changed, renamed or replaced.
TEST(Trace, FilesTheTraceDidNotMakeAreLeftAlone) {
    // The smallest whole record: a start line, an end line and an empty line. It counts as one in
    // Records, which the expected count of three below relies on.
    const std::string earlier = "=== exchange 2026-01-01T00:00:00.000Z pid 1 tid 1 object 1 #1\n=== end pid 1 object 1 #1,    0.001 ms\n\n";
    struct Case {
        const char* Title;
        const char* Text;  // the file's contents beforehand
        bool Taken;
    };
    const Case cases[] = {
        {"a trace file", earlier.c_str(), true},  // control
        {"an empty file", "", true},
        {"another file", "important data that is no trace\n", false},
        {"almost a record", "=== exchang\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        TraceFolder folder;
        const std::string path = folder.File();
        WriteFile(path, c.Text);
#ifndef _WIN32
        // Under a common umask the new file could be read by others, and the trace would refuse it
        // for that. With the mode set, the outcome depends on the contents alone.
        chmod(path.c_str(), 0600);
#endif
        auto linker = NewLinker();
        EXPECT_EQ(linker->EnableTrace(MakeTraceSettings(path.c_str(), "")), c.Taken);
        linker->SetField(u"A", u"char", 1, u"x");
        linker->PutRspLen(ReplyCapacity);
        linker->StartAction();
        linker->StartAction();
        const std::string now = ReadAll(path);
        if (c.Taken) {
            // The two exchanges add two records. They follow the one already in the file, which
            // makes three, or stand alone in the file that was empty.
            EXPECT_EQ(Records(now).size(), std::string(c.Text).empty() ? 2u : 3u);
        } else {
            EXPECT_EQ(now, c.Text);
            EXPECT_FALSE(fs::exists(path + ".1"));
        }
    }
#ifndef _WIN32
    // Natively: links are not followed, and no file is taken that others may read.
    TraceFolder folder;
    const std::string target = folder.File("target.log");
    WriteFile(target, earlier);
    chmod(target.c_str(), 0600);
    // The target would be taken under its own name, since it begins with a record and has mode
    // 0600. The refusal of link.log thus comes from its being a link.
    ASSERT_EQ(symlink(target.c_str(), folder.File("link.log").c_str()), 0);
    WriteFile(folder.File("open.log"), "");
    chmod(folder.File("open.log").c_str(), 0644);
    // A FIFO nobody reads from: an ordinary blocking open for writing would wait here without end,
    // so the test also hangs if Enable ever opens it that way.
    ASSERT_EQ(mkfifo(folder.File("fifo.log").c_str(), 0600), 0);
    fs::create_directory(folder.File("folder.log"));
    for (const char* name : {"link.log", "open.log", "fifo.log", "folder.log"}) {
        auto linker = NewLinker();
        EXPECT_FALSE(linker->EnableTrace(MakeTraceSettings(folder.File(name).c_str(), ""))) << name;
    }
    EXPECT_EQ(ReadAll(target), earlier);
    EXPECT_EQ(ReadAll(folder.File("open.log")), "");
    // A file it makes is its owner's only.
    auto linker = NewLinker();
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File("new.log").c_str(), "")));
    struct stat status;
    ASSERT_EQ(stat(folder.File("new.log").c_str(), &status), 0);
    // Masks off the file type, which st_mode also carries, and leaves the permission bits: read
    // and write for the owner and nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
}

TEST(Trace, ARotationNeverReplacesAFileThatIsNoTraceAndSaysSo) {
    TraceFolder folder;
    WriteFile(folder.File("trace.log.1"), "important\n");
    auto linker = NewLinker();
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "", 700)));
    linker->SetField(u"A", u"char", 1, u"x");
    linker->PutRspLen(ReplyCapacity);
    // From the second record on the limit of 700 is passed, but the rename is refused because of
    // the file in its way. The records go on in trace.log beyond the limit, so all three are found
    // there.
    for (int i = 0; i < 3; ++i) linker->StartAction();
    EXPECT_EQ(ReadAll(folder.File("trace.log.1")), "important\n");
    const std::vector<std::string> records = Records(ReadAll(folder.File()));
    ASSERT_EQ(records.size(), 3u);
    std::string note = "note: trace file ";
    // The record doubles the backslashes of a quoted path, so the expected text has to do the same
    // for Windows paths. Paths without backslashes pass through unchanged.
    for (const char c : folder.File("trace.log.1")) note += c == '\\' ? "\\\\" : std::string(1, c);  // escaped as in quotes
    note += " is not a trace file: it is left alone";
    EXPECT_EQ(records[1].find(note), std::string::npos) << records[1];  // said in the record after it was found
    EXPECT_NE(records[2].find(note), std::string::npos) << records[2];
}

// Many threads, each with objects of its own, into one file, with and
// without rotations: every record whole, none lost where nothing rotates.
// Records of some 10 KB, far above what one write is sure to keep whole.
TEST(Trace, RecordsOfManyThreadsNeverInterleave) {
    // The first size holds everything: 800 records of some 10 KB are about 8 MB, half of the
    // default limit. At 64 KB the file is renamed after about every sixth record, so the threads
    // meet in the middle of rotations.
    for (const uint64_t maxSize : {DefaultTraceMaxSize, uint64_t{64 * 1024}}) {
        TraceFolder folder;
        constexpr int Threads = 16, Exchanges = 25;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            // Captures by reference, which holds because the threads are joined before the folder
            // and the counter go out of scope. The counter is atomic since several threads may add
            // to it at once.
            threads.emplace_back([&] {
                for (int object = 0; object < 2; ++object) {
                    auto linker = NewLinker();
                    if (!linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), "", maxSize))) ++failures;
                    linker->SetField(u"Long", u"char", 2048, std::u16string(2048, u'x').c_str());
                    linker->PutRspLen(ReplyCapacity);  // refused before anything is sent
                    for (int i = 0; i < Exchanges; ++i) linker->StartAction();
                    if (!linker->Tracing()) ++failures;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(failures.load(), 0);
        // With the small limit each rename replaces the older file and drops its records, so their
        // total is unknown and is checked only where nothing rotates: 2 objects times 16 threads
        // times 25 exchanges.
        const size_t records = Records(ReadAll(folder.File("trace.log.1"))).size() + Records(ReadAll(folder.File())).size();
        if (maxSize == DefaultTraceMaxSize) {
            EXPECT_EQ(records, 2u * Threads * Exchanges);
        }
    }
}

#ifndef _WIN32
// Runs body in a child process; its exit status, or 128 + the signal that
// ended it.
template <typename Body>
int InChild(Body body) {
    const pid_t child = fork();
    // _exit leaves without running exit handlers or flushing output buffers copied from the
    // parent, so the child neither prints the parent's pending text again nor goes on with the
    // remaining tests.
    if (child == 0) _exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Trace, RecordsOfTwoProcessesNeverInterleave) {
    TraceFolder folder;
    // Runs in both processes and returns its failures as a number, because a failed expectation in
    // the child would be lost to the parent. The child passes the number on as its exit status.
    const auto exchanges = [&] {
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                auto linker = NewLinker();
                if (!linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), ""))) ++failures;
                linker->SetField(u"Long", u"char", 2048, std::u16string(2048, u'x').c_str());
                linker->PutRspLen(ReplyCapacity);
                for (int i = 0; i < 25; ++i) linker->StartAction();
            });
        }
        for (std::thread& thread : threads) thread.join();
        return failures.load();
    };
    // Forks before this test starts its threads, since a child gets only the thread that called
    // fork and could inherit a lock held by another. Both processes then write at the same time.
    const pid_t first = fork();
    if (first == 0) _exit(exchanges());
    EXPECT_EQ(exchanges(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> records = Records(ReadAll(folder.File()));
    EXPECT_EQ(records.size(), 2u * 4 * 25);
}

// A process whose file-size limit the trace file reaches goes on: a record
// that does not fit is not written, no part of it, and no SIGXFSZ ends the
// process; the trace goes off for that object. Two objects: one whose record
// would pass the limit part-way, one whose record would begin at it.
TEST(Trace, AFileSizeLimitNeitherEndsTheProcessNorLeavesAPartOfARecord) {
    TraceFolder folder;
    const std::string path = folder.File();
    // In a child because the size limit applies to the whole process, and SIGXFSZ, which ends a
    // process by default, would take the test program with it. The numbers 2 to 6 tell which step
    // failed.
    const int status = InChild([&] {
        for (const rlim_t room : {100, 0}) {
            auto linker = NewLinker();
            if (!linker->EnableTrace(MakeTraceSettings(path.c_str(), ""))) return 2;
            linker->SetField(u"A", u"char", 1, u"x");
            linker->PutRspLen(ReplyCapacity);
            linker->StartAction();  // a first record
            struct stat file;
            if (stat(path.c_str(), &file) != 0) return 3;
            // The soft limit goes to the file's present size plus the room; the hard limit stays
            // unlimited, because an ordinary process could not raise it again. With 100 bytes of
            // room a record of some 450 would be cut, with 0 it could not begin.
            const rlimit limit{static_cast<rlim_t>(file.st_size) + room, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
            // The first of the two meets the limit and ends the trace, the second runs without
            // one. Both must return the code this refused exchange has without a limit.
            for (int i = 0; i < 2; ++i) {
                if (linker->StartAction() != ExceedResponseBuffer) return 5;
            }
            if (linker->Tracing()) return 6;
            const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
            // Lifts the limit again so that the second object can write its first record, from
            // which its own limit is then measured.
            setrlimit(RLIMIT_FSIZE, &none);
        }
        return 0;
    });
    EXPECT_EQ(status, 0);  // 153: ended by SIGXFSZ
    // One record from each object, written before its limit was set. The attempts under a limit
    // must have left nothing behind.
    EXPECT_EQ(Records(ReadAll(path)).size(), 2u);
}
#endif

TEST(Trace, RecordsOfTwoThreadsNeverInterleave) {
    TraceFolder folder;
    Scenario echo;
    // Here the exchanges really take place, unlike those of the tests above, which are refused
    // before anything is sent. The start and the request of a record are thus prepared while
    // another thread may be writing its own.
    echo.RequestBytes = 300;
    TestPeer peer(echo);
    constexpr int Exchanges = 20;
    std::atomic<int> failures{0};
    auto run = [&] {
        auto linker = NewLinker();
        if (!linker->EnableTrace(MakeTraceSettings(folder.File().c_str(), ""))) ++failures;
        linker->SetField(u"Long", u"char", 300, u"x");
        linker->PutHost(peer.HostText().c_str());
        linker->PutRspLen(300);
        for (int i = 0; i < Exchanges; ++i) {
            if (linker->StartAction() != 0) ++failures;
        }
    };
    std::thread first(run), second(run);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    // Two threads with 20 exchanges each, so 40 whole records. The default limit is far from
    // reached, and nothing is lost to a rename.
    EXPECT_EQ(Records(ReadAll(folder.File())).size(), 2u * Exchanges);
}

}  // namespace
}  // namespace oskiva
