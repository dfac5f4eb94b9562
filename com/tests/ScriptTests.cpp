// End to end from the system's script host: regsvr32 registers Oskiva.DLL,
// then JScript and VBScript files drive it against a loopback test peer.
// A script that fails exits 0 without a word, so every script ends with a
// line "END" and its own exit code, and both are checked.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "TestPeer.h"
#include "tests/support/Hex.h"

namespace oskiva::test {
namespace {

// ExitCode keeps 0xFFFFFFFF when the pipe or the process could not be created; 99 marks a script
// that was ended for running too long.
struct ProcessRun {
    DWORD ExitCode = 0xFFFFFFFF;
    std::string Output;
};

// Runs a command to its end and returns its exit code and output. The command is taken by value
// because CreateProcessA needs a writable buffer.
ProcessRun Execute(std::string command) {
    ProcessRun run;
    // TRUE makes the pipe's handles inheritable, which the child needs to write to it.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) return run;
    // Only the write end is meant for the child; the read end stays private to this process.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    // Errors share the pipe with normal output, so a message from the script host appears in
    // Output and breaks the exact comparison.
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    const bool started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (started) {
        // Read while the script runs, so a full pipe never blocks it; a
        // script still running after a minute is ended.
        const DWORD startedAt = GetTickCount();
        for (;;) {
            // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to
            // 0x10 it gives 32.
            if (GetTickCount() - startedAt > 60000) {
                TerminateProcess(process.hProcess, 99);
                WaitForSingleObject(process.hProcess, 5000);
                break;
            }
            DWORD available = 0;
            // Peeks first because ReadFile on an empty pipe would block, and the time limit above
            // would then never be checked.
            if (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
                char buffer[4096];
                DWORD got = 0;
                ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr);
                run.Output.append(buffer, got);
                // Goes straight back for more, so the pipe is emptied before the process is looked
                // at.
                continue;
            }
            // The 20 ms wait also serves as the pause between two looks at the pipe.
            if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
                // The script may have written between the last peek and its exit. The loop
                // therefore ends only when the pipe is empty after the exit; otherwise it goes
                // round again and reads the rest.
                DWORD left = 0;
                if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &left, nullptr) || left == 0) break;
            }
        }
        GetExitCodeProcess(process.hProcess, &run.ExitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    std::string clean;
    // The script host ends lines with CR LF; without the CR the expected texts can use plain \n.
    for (char c : run.Output) {
        if (c != '\r') clean += c;
    }
    run.Output = clean;
    return run;
}

std::string Script(const char* name) { return std::string(OSKIVA_SCRIPTS_DIR) + "/" + name; }

std::string HostOf(const TestPeer& peer) { return "127.0.0.1:" + std::to_string(peer.Port()); }

struct ScriptTest : ::testing::Test {
    // Runs once for the suite, not per test: the scripts create the object through its
    // registration. /s keeps regsvr32 from showing a message box that would wait for a user.
    static void SetUpTestSuite() {
        const ProcessRun registration = Execute(std::string("regsvr32.exe /s \"") + OSKIVA_DLL_PATH + "\"");
        ASSERT_EQ(registration.ExitCode, 0u) << registration.Output;
    }
    static void TearDownTestSuite() { Execute(std::string("regsvr32.exe /s /u \"") + OSKIVA_DLL_PATH + "\""); }
};

// The 14 bytes are a 2-byte Len, a Name padded with zeros to 8, and a 4-byte Amount. Len 258 is
// 0x0102, so it travels as 02 01 in host order and 01 02 in network order; Amount -2 is FE FF FF
// FF or FF FF FF FE. The printed values are the same for both, since the echo is read back in the
// order it was sent.
TEST_F(ScriptTest, JScriptWorkedExampleInBothByteOrders) {
    struct Case {
        const char* Order;
        const char* Bytes;
    } const cases[] = {
        {"host", "02 01 41 42 43 00 00 00 00 00 FE FF FF FF"},
        {"network", "01 02 41 42 43 00 00 00 00 00 FF FF FF FE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Order);
        Scenario echo;
        echo.RequestBytes = 14;
        TestPeer peer(echo);
        const ProcessRun run = Execute("cscript.exe //nologo \"" + Script("WorkedExample.js") + "\" " + HostOf(peer) + " " + c.Order);
        EXPECT_EQ(run.ExitCode, 0u);
        EXPECT_EQ(run.Output, "result=0\nLen=258\nName=ABC\nAmount=-2\nErrMsg=\nEND\n");
        EXPECT_EQ(ToHex(peer.Requests(1).at(0)), c.Bytes);
    }
}

TEST_F(ScriptTest, VBScriptSettingsValuesAndAFailure) {
    Scenario echo;
    echo.RequestBytes = 5;
    TestPeer peer(echo);
    const ProcessRun run = Execute("cscript.exe //nologo \"" + Script("Settings.vbs") + "\" " + HostOf(peer));
    EXPECT_EQ(run.ExitCode, 0u);
    EXPECT_EQ(run.Output,
              "CodePage=65001\nCodePage=949\n"
              "empty=-700\nErrMsg=No Variables Field(VarCount=0)\n"
              "result=0\nGetVal=HELLO\nGetRspVal=HELLO\nMissing=[]\n"
              "ErrMsg=No Variables Field(VarCount=0)\nEND\n");
    // The bytes spell HELLO. As this is the first request the peer saw, the attempt with no fields
    // (-700) sent nothing before it.
    EXPECT_EQ(ToHex(peer.Requests(1).at(0)), "48 45 4C 4C 4F");
}

// The default interface as a script host sees it: ILinker2's members by
// name on the object CreateObject makes, through the registered type library.
TEST_F(ScriptTest, ScriptsReachILinker2ByName) {
    // In the first case the prefix 00 02 counts only the two bytes AB, and 00 07 the seven of the
    // reply: XYZ and 00 00 01 00, which is 256. In the second the ASCII prefix counts itself too:
    // "0006" is 4 + 2 and "0011" is 4 + 7. ReplyLength is 7 in both, without the prefix.
    struct Case {
        const char* File;
        const char* RequestBytes;
        const char* Reply;
        const char* Output;
    } const cases[] = {
        {"Linker2.vbs", "00 02 41 42", "00 07 58 59 5A 00 00 01 00",
         "new: Framing=[] FramingCountsPrefix=False ReplyLength=0 GetRspHex=[]\n"
         "result=0\nTag=XYZ Amount=256\nReplyLength=7\nGetRspHex=58595A00000100\nGetValHex=00000100\n"
         "cleared: ReplyLength=0 GetRspHex=[] Tag=[] Framing=binary2\n"
         "refused=-706 Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=binary3)\nEND\n"},
        {"Linker2.js", "30 30 30 36 41 42", "30 30 31 31 58 59 5A 00 00 01 00",
         "Framing=ASCII4 FramingCountsPrefix=true boolean\n"
         "result=0\nTag=XYZ Amount=256\nReplyLength=7\nGetRspHex=58595A00000100\nGetValHex=58595A\nEND\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        Scenario answer;
        answer.Do = Scenario::Action::Reply;
        // Taken from the expected bytes (4 and 6), so the peer waits for prefix and data before it
        // replies.
        answer.RequestBytes = static_cast<int>(FromHex(c.RequestBytes).size());
        answer.Reply = FromHex(c.Reply);
        TestPeer peer(answer);
        const ProcessRun run = Execute("cscript.exe //nologo \"" + Script(c.File) + "\" " + HostOf(peer));
        EXPECT_EQ(run.ExitCode, 0u);
        EXPECT_EQ(run.Output, c.Output);
        EXPECT_EQ(ToHex(peer.Requests(1).at(0)), c.RequestBytes);
    }
}

// Needs no peer, as the script makes no exchange. The empty ErrMsg at the end shows that the
// refused write left nothing behind.
TEST_F(ScriptTest, LateBoundWriteOfAReadOnlyPropertyNeverReachesTheObject) {
    const ProcessRun run = Execute("cscript.exe //nologo \"" + Script("ReadOnly.js") + "\"");
    EXPECT_EQ(run.ExitCode, 0u);
    EXPECT_EQ(run.Output, "ErrMsg write refused\nHOST read refused\nErrMsg=\nEND\n");
}

}  // namespace
}  // namespace oskiva::test
