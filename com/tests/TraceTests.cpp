// The DLL's exchange trace under Wine, switched on through the registry of
// the test prefix: precedence of the user's settings, environment variables
// in the path, settings read again on Activate, records of two threads and
// two processes in one file, and exchanges that trace or not alike.
#include <gtest/gtest.h>
#include <windows.h>
#include <comsvcs.h>

#include <string>
#include <thread>
#include <vector>

#include "ComTestSupport.h"
#include "tests/support/Hex.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TraceRecords.h"

extern "C" const IID IID_IObjectControl = {0x51372AEC, 0xCAE7, 0x11CF, {0xBE, 0x81, 0x00, 0xAA, 0x00, 0xA2, 0xFA, 0x25}};

namespace oskiva::test {
namespace {

const wchar_t MachineKey[] = L"SOFTWARE\\Oskiva\\Trace";
const wchar_t UserKey[] = L"Software\\Oskiva\\Trace";
const wchar_t ChildVariable[] = L"OSKIVA_TRACE_TEST_CHILD_HOST";
constexpr int ChildExchanges = 15;

void SetValue(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void DeleteValue(HKEY root, const wchar_t* path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// New objects see a change of the settings once what the process read a
// moment ago has aged: a second at most.
void AwaitSettings() { Sleep(1100); }

// The trace keys, removed before and after each test.
struct TraceRegistry {
    TraceRegistry() { Clear(); }
    ~TraceRegistry() { Clear(); }
    static void Clear() {
        // The keys hold values only.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, MachineKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, UserKey);
    }
};

std::wstring TempFolder() {
    wchar_t path[MAX_PATH];
    GetTempPathW(MAX_PATH, path);
    static int counter = 0;
    std::wstring folder = std::wstring(path) + L"oskiva-com-trace-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
                          std::to_wstring(counter++);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct Outcome {
    LONG Code = 0;
    std::wstring Message;
};

// One exchange through a new object: a 4-byte "Id" and a 2-byte "Pin".
Outcome Exchange(OskivaModule& module, const std::wstring& host, LONG rspLen = 6) {
    Outcome outcome;
    ILinker* linker = module.NewLinker();
    if (linker == nullptr) {
        ADD_FAILURE() << "no object";
        return outcome;
    }
    const Bstr id(L"Id"), pin(L"Pin"), charType(L"char"), idValue(L"ABCD"), pinValue(L"99"), hostText(host.c_str());
    LONG ignored = 0;
    linker->SetField(id.Text, charType.Text, 4, idValue.Text, &ignored);
    linker->SetField(pin.Text, charType.Text, 2, pinValue.Text, &ignored);
    linker->put_HOST(hostText.Text);
    linker->put_RspLen(rspLen);
    linker->StartAction(&outcome.Code);
    BSTR message = nullptr;
    linker->get_ErrMsg(&message);
    outcome.Message = Take(message);
    linker->Release();
    return outcome;
}

// The records one process wrote. Other test programs of the prefix that run
// meanwhile read the same settings, and their records may be there too.
std::vector<std::string> RecordsOf(const std::wstring& file, DWORD pid = GetCurrentProcessId()) {
    std::vector<std::string> mine;
    const std::string tag = " pid " + std::to_string(pid) + " ";
    for (const std::string& record : TraceRecords(ReadFileText(Narrow(file)))) {
        if (record.find(tag) != std::string::npos) mine.push_back(record);
    }
    return mine;
}

std::wstring HostOf(const TestPeer& peer) { return L"127.0.0.1:" + std::to_wstring(peer.Port()); }

Scenario EchoOf(int bytes) {
    Scenario echo;
    echo.RequestBytes = bytes;
    return echo;
}

TEST(ComTrace, UserSettingsTakePrecedenceAndThePathExpandsVariables) {
    TraceRegistry registry;
    OskivaModule module;
    ASSERT_NE(module.Handle, nullptr);
    TestPeer peer(EchoOf(6));
    const std::wstring folder = TempFolder();
    SetValue(HKEY_LOCAL_MACHINE, MachineKey, L"File", folder + L"\\machine.log");
    SetValue(HKEY_LOCAL_MACHINE, MachineKey, L"Mask", L"pin");
    SetValue(HKEY_CURRENT_USER, UserKey, L"File", L"%OSKIVA_TRACE_TEST_FOLDER%\\user-%PID%.log");
    SetEnvironmentVariableW(L"OSKIVA_TRACE_TEST_FOLDER", folder.c_str());
    AwaitSettings();

    EXPECT_EQ(Exchange(module, HostOf(peer)).Code, 0);
    const std::string user = Narrow(folder + L"\\user-" + std::to_wstring(GetCurrentProcessId()) + L".log");
    const std::vector<std::string> records = TraceRecords(ReadFileText(user));
    ASSERT_EQ(records.size(), 1u);
    // The machine's Mask applies, as the user sets none.
    EXPECT_NE(records[0].find("Pin               *"), std::string::npos) << records[0];
    EXPECT_EQ(records[0].find("39 39"), std::string::npos) << records[0];
    EXPECT_EQ(RecordsOf(folder + L"\\machine.log").size(), 0u);

    // Without the user's File, a new object follows the machine's.
    DeleteValue(HKEY_CURRENT_USER, UserKey, L"File");
    AwaitSettings();
    EXPECT_EQ(Exchange(module, HostOf(peer)).Code, 0);
    EXPECT_EQ(RecordsOf(folder + L"\\machine.log").size(), 1u);
}

TEST(ComTrace, ActivateReadsTheSettingsAgain) {
    TraceRegistry registry;
    OskivaModule module;
    TestPeer peer(EchoOf(2));
    ILinker* linker = module.NewLinker();
    ASSERT_NE(linker, nullptr);
    const std::wstring file = TempFolder() + L"\\activate.log";
    SetValue(HKEY_CURRENT_USER, UserKey, L"File", file);
    IObjectControl* control = nullptr;
    ASSERT_EQ(linker->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control)), S_OK);
    control->Activate();  // outside COM+ it fails, but has read the settings
    control->Release();
    const Bstr name(L"a"), type(L"char"), value(L"xy"), host(HostOf(peer).c_str());
    LONG result = 0;
    linker->SetField(name.Text, type.Text, 2, value.Text, &result);
    linker->put_HOST(host.Text);
    linker->put_RspLen(2);
    linker->StartAction(&result);
    linker->Release();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(RecordsOf(file).size(), 1u);
}

// The same exchanges with the trace off, on, and on with a file that cannot
// be written: the same codes, messages and request bytes.
TEST(ComTrace, TracingChangesNoExchange) {
    TraceRegistry registry;
    OskivaModule module;
    uint16_t freePort = 0;
    {
        const TestPeer gone(Scenario{});
        freePort = gone.Port();
    }
    struct Case {
        const char* Title;
        Scenario::Action Do;
        LONG RspLen;
    };
    const Case cases[] = {
        {"echo", Scenario::Action::Echo, 6},
        {"closed early", Scenario::Action::CloseAtOnce, 6},
        {"reply too long for the buffer", Scenario::Action::Echo, 9000},
        {"refused", Scenario::Action::Echo, 6},
    };
    const std::wstring folder = TempFolder();
    const std::wstring files[3] = {L"", folder + L"\\same.log", L"Z:\\no-such-folder-oskiva\\x\\trace.log"};
    constexpr int CaseCount = sizeof cases / sizeof cases[0];
    Outcome outcomes[3][CaseCount];
    Bytes requests[3][CaseCount];
    for (int mode = 0; mode < 3; ++mode) {
        TraceRegistry::Clear();
        if (!files[mode].empty()) SetValue(HKEY_CURRENT_USER, UserKey, L"File", files[mode]);
        AwaitSettings();
        for (int i = 0; i < CaseCount; ++i) {
            const Case& c = cases[i];
            Scenario scenario = EchoOf(6);
            scenario.Do = c.Do;
            TestPeer peer(scenario);
            const bool refused = std::string(c.Title) == "refused";
            outcomes[mode][i] =
                Exchange(module, refused ? L"127.0.0.1:" + std::to_wstring(freePort) : HostOf(peer), c.RspLen);
            if (!refused && c.RspLen < 9000) requests[mode][i] = peer.Requests(1).at(0);
        }
    }
    for (int i = 0; i < CaseCount; ++i) {
        SCOPED_TRACE(cases[i].Title);
        for (int mode = 1; mode < 3; ++mode) {
            EXPECT_EQ(outcomes[mode][i].Code, outcomes[0][i].Code) << mode;
            EXPECT_EQ(outcomes[mode][i].Message, outcomes[0][i].Message) << mode;
            EXPECT_EQ(requests[mode][i], requests[0][i]) << mode;
        }
    }
    EXPECT_EQ(RecordsOf(files[1]).size(), 4u);
}

// Run by TwoProcessesAndTwoThreadsAppendWholeRecords in a process of its own.
TEST(ComTraceChild, Exchanges) {
    wchar_t host[64];
    if (GetEnvironmentVariableW(ChildVariable, host, 64) == 0) GTEST_SKIP() << "run as a child only";
    OskivaModule module;
    auto run = [&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < ChildExchanges; ++i) EXPECT_EQ(Exchange(module, host).Code, 0);
        CoUninitialize();
    };
    std::thread first(run), second(run);
    first.join();
    second.join();
}

TEST(ComTrace, TwoProcessesAndTwoThreadsAppendWholeRecords) {
    TraceRegistry registry;
    TestPeer peer(EchoOf(6));
    const std::wstring file = TempFolder() + L"\\shared.log";
    SetValue(HKEY_CURRENT_USER, UserKey, L"File", file);
    SetEnvironmentVariableW(ChildVariable, HostOf(peer).c_str());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=ComTraceChild.Exchanges";
    PROCESS_INFORMATION children[2] = {};
    for (PROCESS_INFORMATION& child : children) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        std::vector<wchar_t> line(command.begin(), command.end());
        line.push_back(0);
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    }
    for (PROCESS_INFORMATION& child : children) {
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 120000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(child.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    SetEnvironmentVariableW(ChildVariable, nullptr);
    // Every record in the file is whole; each child wrote all of its own.
    TraceRecords(ReadFileText(Narrow(file)));
    for (const PROCESS_INFORMATION& child : children) {
        EXPECT_EQ(RecordsOf(file, child.dwProcessId).size(), 2u * ChildExchanges);
    }
}

}  // namespace
}  // namespace oskiva::test
