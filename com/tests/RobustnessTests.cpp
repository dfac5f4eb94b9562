// Oskiva.DLL under bad input, from several threads, and across processes.
// The module is loaded on first use: the mutex test needs a parent that does
// not hold it.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ComTestSupport.h"
#include "LastError.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/TestPeer.h"

namespace oskiva::test {
namespace {

// The static local is built by the first call, and the language makes threads that arrive together
// wait for that one construction, so the whole program shares one module. It stays loaded until
// the program exits, which is why no test can return to the state before the load.
OskivaModule& Dll() {
    static OskivaModule module;
    return module;
}

const char MutexName[] = "HeltzBill-Mutex";

// Opens the mutex instead of creating it, since creating would bring the name into being and spoil
// the answer. The handle is closed at once because an open handle keeps a named object alive, and
// the probe itself would then make a later check find the mutex. A failed open for whatever reason
// counts as "not there".
bool MutexExists() {
    const HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, MutexName);
    if (mutex == nullptr) return false;
    CloseHandle(mutex);
    return true;
}

// A child process that loads the module, signals "ready", and holds it until
// "release" is signalled.
struct ModuleHolder {
    // Zeroed, so if the child cannot be started the handles stay null, the wait in End fails and
    // its preset code 1 is returned.
    PROCESS_INFORMATION Process = {};
    HANDLE Ready, Release;

    // Both events exist before the child starts, because HoldModule only opens them by name. They
    // are manual-reset and start unsignalled, so a signal stays visible however late the other
    // side begins to wait. Two holders alive at once need different tags, or they would share
    // their events.
    explicit ModuleHolder(const std::string& tag)
        : Ready(CreateEventA(nullptr, TRUE, FALSE, ("OskivaTest-Ready-" + tag).c_str())),
          Release(CreateEventA(nullptr, TRUE, FALSE, ("OskivaTest-Release-" + tag).c_str())) {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        // The program starts itself again. The quotes keep a path with spaces in one argument, so
        // main sees exactly three: the path, --hold-module and the tag. CreateProcessA takes a
        // writable buffer, hence the local string.
        std::string command = std::string("\"") + self + "\" --hold-module " + tag;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &Process);
    }
    bool WaitReady() { return WaitForSingleObject(Ready, 30000) == WAIT_OBJECT_0; }
    // Waits for the process to be gone, not just for the signal, since the caller looks for the
    // mutex straight afterwards. If the wait times out, GetExitCodeProcess gives STILL_ACTIVE
    // (259), so a stuck child is not mistaken for a good one.
    DWORD End() {
        SetEvent(Release);
        WaitForSingleObject(Process.hProcess, 30000);
        DWORD code = 1;
        GetExitCodeProcess(Process.hProcess, &code);
        return code;
    }
    ~ModuleHolder() {
        CloseHandle(Process.hThread);
        CloseHandle(Process.hProcess);
        CloseHandle(Ready);
        CloseHandle(Release);
    }
};

// Body of the child process; its return value becomes the exit code that ModuleHolder::End reads.
// With 2 (module not loaded) or 3 (events not found) "ready" is never signalled, and the parent's
// WaitReady runs into its 30 seconds.
int HoldModule(const std::string& tag) {
    const HMODULE module = LoadLibraryA(OSKIVA_DLL_PATH);
    if (module == nullptr) return 2;
    // Each handle asks only for the right it uses: EVENT_MODIFY_STATE for SetEvent, SYNCHRONIZE
    // for the wait.
    const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ("OskivaTest-Ready-" + tag).c_str());
    const HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, ("OskivaTest-Release-" + tag).c_str());
    if (ready == nullptr || release == nullptr) return 3;
    // Signalled only after the load, because the parent checks for the mutex as soon as WaitReady
    // returns.
    SetEvent(ready);
    // The limit keeps a child from staying behind when its parent has died. A timeout also leads
    // to exit code 0.
    WaitForSingleObject(release, 30000);
    return 0;
}

// The first test of the program: nothing here has loaded the module yet.
TEST(Module, EachProcessThatLoadsTheModuleHoldsTheNamedMutex) {
    // Must run before any ComTest, whose SetUp loads the module into this process for good. In a
    // shuffled run the parent's own module could already hold the mutex here.
    ASSERT_FALSE(MutexExists()) << "another process holds the mutex";
    ModuleHolder first("1");
    ASSERT_TRUE(first.WaitReady());
    EXPECT_TRUE(MutexExists());
    ModuleHolder second("2");
    ASSERT_TRUE(second.WaitReady());
    // The first holder goes first on purpose. The name can outlive it only if the second process
    // has a handle of its own, and ending the second must then remove the name.
    EXPECT_EQ(first.End(), 0u);
    EXPECT_TRUE(MutexExists()) << "the second process's module opened the existing mutex";
    EXPECT_EQ(second.End(), 0u);
    EXPECT_FALSE(MutexExists());
}

// HRESULT_FROM_WIN32(0) is S_OK, so a plain conversion would report success when a call failed
// without setting an error. The second half checks that a real error keeps its value: 5 becomes
// 0x80070005.
TEST(LastError, AFailureWithoutAnErrorIsStillAFailure) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(com::LastErrorAsFailure(), E_FAIL);
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(com::LastErrorAsFailure(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

struct ComTest : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(Dll().Handle, nullptr) << OSKIVA_DLL_PATH;
        // COM is initialised per thread, so this covers only the thread that runs the test; tests
        // that start threads repeat the call in each of them.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    void TearDown() override { CoUninitialize(); }
};

// Holds one reference from NewLinker and releases it on destruction, so it must end before its
// thread calls CoUninitialize and must be passed by reference, as a copy would release twice. Only
// the destructor allows for a null pointer; tests assert it before they use the other methods.
struct Object {
    ILinker* L = Dll().NewLinker();
    ~Object() {
        if (L != nullptr) L->Release();
    }
    // The result of SetField is dropped because a bad type or width shows later, as the code of
    // Start. The tables rely on that.
    void Field(const std::wstring& name, const std::wstring& type, LONG width, const std::wstring& value) {
        const Bstr n(name.c_str()), t(type.c_str()), v(value.c_str());
        LONG ignored = 0;
        L->SetField(n.Text, t.Text, width, v.Text, &ignored);
    }
    void Host(const std::wstring& text) {
        const Bstr host(text.c_str());
        L->put_HOST(host.Text);
    }
    // The expected codes are 0 or negative, so the preset 1 cannot be confused with one of them:
    // it means the call failed or left the result unwritten.
    LONG Start() {
        LONG result = 1;
        return FAILED(L->StartAction(&result)) ? 1 : result;
    }
    std::wstring ErrMsg() {
        BSTR text = nullptr;
        L->get_ErrMsg(&text);
        return Take(text);
    }
    std::wstring Val(const std::wstring& name) {
        const Bstr n(name.c_str());
        BSTR text = nullptr;
        L->GetVal(n.Text, &text);
        return Take(text);
    }
};

// Copies code unit by code unit. On Windows both types have 16 bits, so nothing is lost.
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

TEST_F(ComTest, BadInputGivesTheDocumentedResult) {
    Scenario echo;
    // One byte, to match the single char field of width 1 that the successful cases send.
    echo.RequestBytes = 1;
    TestPeer peer(echo);
    const std::wstring good = Wide(peer.HostText());
    const std::wstring huge(100000, L'x');
    // One row of the table: Do prepares a fresh object, and the loop below then calls StartAction
    // and compares. Message is not looked at when Code is 0.
    struct Case {
        const char* Input;
        std::function<void(Object&)> Do;
        LONG Code;
        std::wstring Message;  // ErrMsg after StartAction (when Code is not 0)
    };
    const auto host = [&](Object& o) { o.Host(good); };
    // A complete, valid exchange of one byte. A case starts from it and spoils one setting: RspLen
    // and HOST are put again afterwards, as the last value counts, while a code page is put before
    // the field is declared.
    const auto oneChar = [&](Object& o) {
        o.Field(L"a", L"char", 1, L"x");
        o.L->put_RspLen(1);
        host(o);
    };
    // The good HOST in the field cases means that a missed check would lead to a real exchange and
    // not to a socket error. The messages are part of the contract: an oversized HOST is reported
    // as empty, an out-of-range port as it was given, and a width of 2^31-1 as ReqBuf=8193, not as
    // the width.
    const std::vector<Case> cases = {
        {"null BSTR in every parameter",
         [&](Object& o) {
             // Starts at 9 so that the 0 checked below must have been written by the call.
             LONG result = 9;
             EXPECT_EQ(o.L->SetField(nullptr, nullptr, 1, nullptr, &result), S_OK);
             EXPECT_EQ(result, 0);
             EXPECT_EQ(o.L->put_HOST(nullptr), S_OK);
             BSTR text = nullptr;
             EXPECT_EQ(o.L->GetVal(nullptr, &text), S_OK);
             EXPECT_EQ(Take(text), L"");
         },
         -701, L"Undefined VarType[numeric/char](VarType=)"},
        {"100,000 characters as type", [&](Object& o) { o.Field(L"a", huge, 1, L"x"); host(o); }, -701,
         L"Undefined VarType[numeric/char](VarType=)"},
        {"100,000 characters as name and value",
         [&](Object& o) {
             // The declared width of 1, not the length of the value, decides what is sent, so this
             // exchange fits the one-byte peer and succeeds.
             o.Field(huge, L"char", 1, huge);
             o.L->put_RspLen(1);
             host(o);
             EXPECT_EQ(o.Val(huge), L"");
         },
         0, L""},
        {"100,000 characters as HOST", [&](Object& o) { oneChar(o); o.Host(huge); }, -201,
         L"Socket Open Error(HOST=, PORT=" + std::to_wstring(peer.Port()) + L")"},
        {"code page 0 (the ANSI code page)", [&](Object& o) { o.L->put_CodePage(0); oneChar(o); }, 0, L""},
        {"code page -5", [&](Object& o) { o.L->put_CodePage(-5); oneChar(o); }, -701,
         L"Undefined VarType[numeric/char](VarType=)"},
        {"code page 12345", [&](Object& o) { o.L->put_CodePage(12345); oneChar(o); }, -701,
         L"Undefined VarType[numeric/char](VarType=)"},
        {"code page 1200", [&](Object& o) { o.L->put_CodePage(1200); oneChar(o); }, -701,
         L"Undefined VarType[numeric/char](VarType=)"},
        {"a 101st SetField",
         [&](Object& o) {
             // All 101 calls use the same name, so the -704 also shows that repeated names count
             // towards the limit of 100.
             for (int i = 0; i < 101; ++i) o.Field(L"f", L"char", 1, L"x");
             host(o);
         },
         -704, L"Exceed Variables Field(MaxFields=100)"},
        {"RspLen 0", [&](Object& o) { oneChar(o); o.L->put_RspLen(0); }, -250, L"recv error"},
        {"RspLen -1", [&](Object& o) { oneChar(o); o.L->put_RspLen(-1); }, -250, L"recv error"},
        {"RspLen 8,193", [&](Object& o) { oneChar(o); o.L->put_RspLen(8193); }, -705,
         L"Exceed Response Buffer Size(RspLen=8193)"},
        {"RspLen 2^31-1", [&](Object& o) { oneChar(o); o.L->put_RspLen(2147483647); }, -705,
         L"Exceed Response Buffer Size(RspLen=2147483647)"},
        {"numeric width -1", [&](Object& o) { o.Field(L"n", L"numeric", -1, L"1"); host(o); }, -702,
         L"Undefined VarLen[2/4/8](Varlen=-1)"},
        {"char width -1", [&](Object& o) { o.Field(L"c", L"char", -1, L"x"); host(o); }, -702,
         L"Undefined VarLen[2/4/8](Varlen=-1)"},
        {"numeric width -2^31", [&](Object& o) { o.Field(L"n", L"numeric", INT32_MIN, L"1"); host(o); }, -702,
         L"Undefined VarLen[2/4/8](Varlen=-2147483648)"},
        {"char width -2^31", [&](Object& o) { o.Field(L"c", L"char", INT32_MIN, L"x"); host(o); }, -702,
         L"Undefined VarLen[2/4/8](Varlen=-2147483648)"},
        {"numeric width 2^31-1", [&](Object& o) { o.Field(L"n", L"numeric", INT32_MAX, L"1"); host(o); }, -703,
         L"Exceed Request Buffer Size(ReqBuf=8193)"},
        {"char width 2^31-1", [&](Object& o) { o.Field(L"c", L"char", INT32_MAX, L"x"); host(o); }, -703,
         L"Exceed Request Buffer Size(ReqBuf=8193)"},
        {"HOST of 300 characters", [&](Object& o) { oneChar(o); o.Host(std::wstring(300, L'h')); }, -201,
         L"Socket Open Error(HOST=, PORT=" + std::to_wstring(peer.Port()) + L")"},
        {"host part of 200 characters", [&](Object& o) { oneChar(o); o.Host(std::wstring(200, L'a') + L":80"); },
         -201, L"Socket Open Error(HOST=, PORT=" + std::to_wstring(peer.Port()) + L")"},
        {"port 0", [&](Object& o) { oneChar(o); o.Host(L"127.0.0.1:0"); }, -201,
         L"Socket Open Error(HOST=127.0.0.1, PORT=0)"},
        {"port 65,536 (port 0 on the wire)", [&](Object& o) { oneChar(o); o.Host(L"127.0.0.1:65536"); }, -201,
         L"Socket Open Error(HOST=127.0.0.1, PORT=65536)"},
        {"port -1", [&](Object& o) { oneChar(o); o.Host(L"127.0.0.1:-1"); }, -201,
         L"Socket Open Error(HOST=127.0.0.1, PORT=-1)"},
        {"port 99,999", [&](Object& o) { oneChar(o); o.Host(L"127.0.0.1:99999"); }, -201,
         L"Socket Open Error(HOST=127.0.0.1, PORT=99999)"},
        {"null out pointers",
         [&](Object& o) {
             // The object is valid up to here. The null SetField succeeds even without a place for
             // its result, unlike the calls below it, and adds a second field without a type. That
             // field is why the final StartAction gives -701 and not 0.
             oneChar(o);
             EXPECT_EQ(o.L->SetField(nullptr, nullptr, 0, nullptr, nullptr), S_OK);
             EXPECT_EQ(o.L->StartAction(nullptr), E_POINTER);
             EXPECT_EQ(o.L->GetVal(nullptr, nullptr), E_POINTER);
             EXPECT_EQ(o.L->get_ErrMsg(nullptr), E_POINTER);
             EXPECT_EQ(o.L->get_CodePage(nullptr), E_POINTER);
             EXPECT_EQ(o.L->GetRspVal(nullptr), E_POINTER);
             EXPECT_EQ(o.L->GetTypeInfoCount(nullptr), E_POINTER);
         },
         -701, L"Undefined VarType[numeric/char](VarType=)"},  // the null SetField declared a field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Input);
        // A new object for each case, so no setting or field carries over to the next.
        Object object;
        ASSERT_NE(object.L, nullptr);
        c.Do(object);
        EXPECT_EQ(object.Start(), c.Code);
        if (c.Code != 0) {
            EXPECT_EQ(object.ErrMsg(), c.Message);
        }
    }
}

// The peer echoes; each thread's object reads its own values back every time.
TEST_F(ComTest, EightThreadsWithTheirOwnObjectsDo500ExchangesEach) {
    constexpr int Threads = 8, Exchanges = 500;
    Scenario echo;
    echo.RequestBytes = 8;
    TestPeer peer(echo);
    const std::wstring host = Wide(peer.HostText());
    std::atomic<int> wrong{0};
    // Counted with the peer already running, and again while it still runs, so its own handles
    // largely cancel out.
    const long handlesBefore = OpenHandleCount();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                // This block releases the object before CoUninitialize runs on the thread.
                Object object;
                // Thread 3 sends "T3xy" and 1003: four bytes of char and four of numeric make the
                // 8 bytes that the peer reads and RspLen expects. The values differ by thread, so
                // a reply that went to the wrong object would show.
                const std::wstring tag = L"T" + std::to_wstring(t) + L"xy";
                object.Field(L"tag", L"char", 4, tag);
                object.Field(L"n", L"numeric", 4, std::to_wstring(1000 + t));
                object.L->put_RspLen(8);
                object.Host(host);
                for (int i = 0; i < Exchanges; ++i) {
                    if (object.Start() != 0 || object.Val(L"tag") != tag || object.Val(L"n") != std::to_wstring(1000 + t))
                        ++wrong;
                }
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long handlesAfter = OpenHandleCount();
    std::printf("%d threads x %d exchanges: %.2f s, %.0f exchanges/s; handles %ld -> %ld\n", Threads, Exchanges,
                seconds, Threads * Exchanges / seconds, handlesBefore, handlesAfter);
    EXPECT_EQ(wrong.load(), 0);
    // One connection per exchange: 8 x 500 = 4000.
    EXPECT_EQ(peer.Accepted(), static_cast<size_t>(Threads * Exchanges));
    // A leak per exchange would show as thousands; the system may keep a
    // handle of each ended thread a moment longer.
    EXPECT_LE(handlesAfter - handlesBefore, Threads);
}

// Threads declare their own field on one object, then exchange through it at
// once. The lock keeps every exchange whole: each request holds every field.
TEST_F(ComTest, ThreadsSharingOneObjectEachGetWholeExchanges) {
    constexpr int Threads = 4, Exchanges = 100;
    Scenario echo;
    // Each thread contributes one field of one byte, so the thread count is also the size of
    // request and reply.
    echo.RequestBytes = Threads;
    TestPeer peer(echo);
    const std::wstring host = Wide(peer.HostText());
    Object shared;
    ASSERT_NE(shared.L, nullptr);
    shared.L->put_RspLen(Threads);
    std::atomic<int> declared{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // Thread 0 declares field a with the value A, thread 3 field d with D.
            const std::wstring name(1, static_cast<wchar_t>(L'a' + t)), letter(1, static_cast<wchar_t>(L'A' + t));
            shared.Field(name, L"char", 1, letter);
            // The count and the loop after it form a barrier. An exchange begun before all four
            // fields exist would send fewer than the 4 bytes the peer expects.
            ++declared;
            while (declared.load() < Threads) std::this_thread::yield();
            for (int i = 0; i < Exchanges; ++i) {
                // Writes the same text each time: the result is unaffected, but the setter runs
                // while other threads are exchanging.
                shared.Host(host);
                // Another thread's exchange may come between Start and Val. The check still holds,
                // since every exchange echoes the same four values.
                if (shared.Start() != 0 || shared.Val(name) != letter) ++wrong;
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    const std::vector<Bytes> requests = peer.Requests(Threads * Exchanges);
    ASSERT_EQ(requests.size(), static_cast<size_t>(Threads * Exchanges));
    // Which thread declared its field first is open, so the letters are compared sorted. Once
    // declared the order is fixed, so all 400 requests must equal the first byte for byte.
    Bytes sorted = requests[0];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (Bytes{'A', 'B', 'C', 'D'}));
    for (const Bytes& request : requests) EXPECT_EQ(request, requests[0]);
}

// Figures, not limits: the lock's own cost beside the cheapest member that
// takes it.
TEST_F(ComTest, PrintsTheCostOfTheObjectLock) {
    constexpr int Calls = 1000000;
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < Calls; ++i) {
        EnterCriticalSection(&lock);
        LeaveCriticalSection(&lock);
    }
    const double lockNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() / Calls;
    DeleteCriticalSection(&lock);
    Object object;
    started = std::chrono::steady_clock::now();
    // Only the setter runs, with no exchange, so the stored length may take any value.
    for (int i = 0; i < Calls; ++i) object.L->put_RspLen(i);
    const double memberNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() / Calls;
    std::printf("uncontended lock and unlock: %.1f ns; put_RspLen with the lock: %.1f ns\n", lockNs, memberNs);
}

}  // namespace
}  // namespace oskiva::test

int main(int argc, char** argv) {
    // Handled before the test framework starts, so a child only holds the module and runs no
    // tests.
    if (argc == 3 && std::string(argv[1]) == "--hold-module") return oskiva::test::HoldModule(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
