// The bundled examples, run as a user runs them: the VBScript, JScript and C++
// clients against a sample host on 127.0.0.1 (the balance inquiry's through
// ILinker2, with a length prefix and a reply layout of its own), the ASP page through the script
// host with stand-ins for its Response, Request and Server objects, every
// ILinker call of the script examples checked against the type library, and
// the C++ client once more with nothing registered, through the side-by-side
// manifest.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Oskiva.h"
#include "TestPeer.h"
#include "tests/support/Hex.h"

namespace oskiva::test {
namespace {

// ---- The sample host: the one place that knows the account-inquiry layout.

constexpr int InquiryBytes = 48;
constexpr const char* InquiryRequest =
    "41 51 30 31  00 11  00 01 60 62  33 30 30 31 32 34 35 36 37 38 39 30"
    "  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  00 00";
constexpr const char* InquiryReply =
    "41 51 30 31  00 11  00 01 60 62  33 30 30 31 32 34 35 36 37 38 39 30"
    "  00 00 01 1F 71 FB 04 CB  4A 41 4E 45 20 51 20 53 41 4D 50 4C 45 00 00 00  00 00";

// Answers one inquiry with a balance of 1234567890123 for "JANE Q SAMPLE".
Scenario AnsweringHost() {
    Scenario answer;
    answer.Do = Scenario::Action::Reply;
    answer.RequestBytes = InquiryBytes;
    answer.Reply = FromHex(InquiryReply);
    return answer;
}

// Takes the request, then closes without a reply.
Scenario FailingHost() {
    Scenario silentClose;
    silentClose.Do = Scenario::Action::ReplyThenClose;
    silentClose.RequestBytes = InquiryBytes;
    return silentClose;
}

constexpr const char* AnsweredOutput =
    "result=0\nMsgType=AQ01\nBranch=17\nTeller=90210\nAccount=300124567890\n"
    "Balance=1234567890123\nHolder=JANE Q SAMPLE\nStatus=0\nGetRspVal=AQ01\n";
constexpr const char* FailedOutput = "result=-250\nErrMsg=recv error\n";

// The balance inquiry: two-byte big-endian lengths in front, a reply layout
// of its own, and a refusal that is the reply's first two fields only.
constexpr const char* BalanceRequest = "00 10  42 51 30 31  33 30 30 31 32 34 35 36 37 38 39 30";
constexpr const char* BalanceReply =
    "00 2A  42 52 30 31  00 00  33 30 30 31 32 34 35 36 37 38 39 30  00 00 01 1F 71 FB 04 CB"
    "  4A 41 4E 45 20 51 20 53 41 4D 50 4C 45 00 00 00";
constexpr const char* BalanceRefusal = "00 06  42 52 30 31  00 04";
constexpr const char* BalanceOutput =
    "result=0\nReplyLength=42\nMsgType=BR01\nStatus=0\nAccount=300124567890\nBalance=1234567890123\n"
    "Holder=JANE Q SAMPLE\n";
constexpr const char* RefusalOutput =
    "result=0\nReplyLength=6\nMsgType=BR01\nStatus=4\nAccount=\nBalance=\nHolder=\n";

Scenario BalanceHost(const char* reply) {
    Scenario answer;
    answer.Do = Scenario::Action::Reply;
    answer.RequestBytes = static_cast<int>(FromHex(BalanceRequest).size());
    answer.Reply = FromHex(reply);
    return answer;
}

// The statement summary: a zoned count and a packed amount among text, 30
// bytes each way; the script gives and reads plain decimal text.
constexpr const char* StatementRequest =
    "53 53 30 31  33 30 30 31 32 34 35 36 37 38 39 30  30 30 30 30 30  00 00 00 00 00 00 0C  00 00";
constexpr const char* StatementReply =
    "53 53 30 31  33 30 30 31 32 34 35 36 37 38 39 30  30 30 30 34 32  00 00 00 01 23 45 6D  00 00";
constexpr const char* StatementOutput =
    "result=0\nMsgType=SS01\nAccount=300124567890\nEntries=42\nTotal=-1234.56\nStatus=0\n";

std::string HostOf(const TestPeer& peer) { return "127.0.0.1:" + std::to_string(peer.Port()); }

// ---- Running programs.

struct ProcessRun {
    DWORD ExitCode = 0xFFFFFFFF;
    std::string Output;  // stdout and stderr, without carriage returns
};

std::string TempPath(const char* name) {
    char directory[MAX_PATH];
    GetTempPathA(MAX_PATH, directory);
    return std::string(directory) + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a command line with its output going to a file, waiting at most a minute.
ProcessRun Execute(std::string command) {
    ProcessRun run;
    // A file of its own each time: a process the command starts in the
    // background (Wine's rpcss, for one) can keep the last one open.
    static int runs = 0;
    const std::string outputPath = TempPath(("oskiva-example-output-" + std::to_string(GetCurrentProcessId()) + "-" +
                                             std::to_string(runs++) + ".txt")
                                                .c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return run;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
        GetExitCodeProcess(process.hProcess, &run.ExitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(output);
    for (char c : ReadFile(outputPath)) {
        if (c != '\r') run.Output += c;
    }
    DeleteFileA(outputPath.c_str());
    return run;
}

std::string Example(const char* name) { return std::string(OSKIVA_EXAMPLES_DIR) + "/" + name; }

std::string Backslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string Script(const char* name) { return "cscript.exe //nologo \"" + Example(name) + "\""; }
std::string CppClient() { return "\"" + Backslashes(OSKIVA_CPP_EXAMPLE) + "\""; }
std::string CppLinker2Client() { return "\"" + Backslashes(OSKIVA_CPP_LINKER2_EXAMPLE) + "\""; }

void Register(bool on) {
    const ProcessRun run = Execute(std::string("regsvr32.exe /s ") + (on ? "" : "/u ") + "\"" + OSKIVA_DLL_PATH + "\"");
    ASSERT_EQ(run.ExitCode, 0u) << run.Output;
}

// ---- The classic ASP page, turned into a script for the script host.

// Literal text of the page becomes Response.Write calls, <%= x %> becomes
// Response.Write (x), <% code %> stays code and directives are dropped; the
// stand-ins are put in front and the buffered page is echoed at the end.
std::string AspAsScript(const std::string& page, const std::string& hostQuery) {
    std::string script = ReadFile(std::string(OSKIVA_EXAMPLES_DIR) + "/tests/AspStandIns.vbs");
    script += "Request.QueryValues.Add \"host\", \"" + hostQuery + "\"\n";
    size_t at = 0;
    while (at < page.size()) {
        const size_t open = page.find("<%", at);
        const std::string literal = page.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (!literal.empty()) {
            std::string quoted = "\"";
            for (char c : literal) {
                if (c == '"') quoted += "\"\"";
                else if (c == '\n') quoted += "\" & vbLf & \"";
                else if (c != '\r') quoted += c;
            }
            script += "Response.Write " + quoted + "\"\n";
        }
        if (open == std::string::npos) break;
        const size_t close = page.find("%>", open);
        const std::string code = page.substr(open + 2, close - open - 2);
        if (code[0] == '=') script += "Response.Write (" + code.substr(1) + ")\n";
        else if (code[0] != '@') script += code + "\n";
        at = close + 2;
    }
    script += "WScript.Echo Response.Buffer\nWScript.Echo \"END\"\nWScript.Quit 0\n";
    return script;
}

ProcessRun RunAspPage(const std::string& hostQuery) {
    const std::string script = TempPath("oskiva-example-page.vbs");
    std::ofstream(script, std::ios::binary) << AspAsScript(ReadFile(Example("AccountInquiry.asp")), hostQuery);
    return Execute("cscript.exe //nologo \"" + script + "\"");
}

// ---- The type library, and the ILinker calls of a script.

struct Member {
    std::string Name;  // lower case
    INVOKEKIND Kind;
    std::vector<VARTYPE> Params;  // without the [out, retval] one
};

// The functions of one interface's table and of those it derives from, up
// to IDispatch.
void AddMembers(ITypeInfo* interfaceInfo, std::vector<Member>& members) {
    TYPEATTR* attributes = nullptr;
    if (FAILED(interfaceInfo->GetTypeAttr(&attributes))) return;
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        interfaceInfo->GetFuncDesc(i, &function);
        BSTR name = nullptr;
        interfaceInfo->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr);
        Member member{"", function->invkind, {}};
        for (const OLECHAR* c = name; *c != 0; ++c) member.Name += static_cast<char>(std::tolower(*c));
        SysFreeString(name);
        for (SHORT p = 0; p < function->cParams; ++p) {
            const ELEMDESC& param = function->lprgelemdescParam[p];
            if ((param.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) == 0) member.Params.push_back(param.tdesc.vt);
        }
        members.push_back(member);
        interfaceInfo->ReleaseFuncDesc(function);
    }
    const bool derived = attributes->cImplTypes > 0 && !IsEqualGUID(attributes->guid, IID_IDispatch);
    interfaceInfo->ReleaseTypeAttr(attributes);
    HREFTYPE baseRef = 0;
    ITypeInfo* base = nullptr;
    if (derived && SUCCEEDED(interfaceInfo->GetRefTypeOfImplType(0, &baseRef)) &&
        SUCCEEDED(interfaceInfo->GetRefTypeInfo(baseRef, &base))) {
        TYPEATTR* baseAttributes = nullptr;
        base->GetTypeAttr(&baseAttributes);
        const bool dispatch = IsEqualGUID(baseAttributes->guid, IID_IDispatch);
        base->ReleaseTypeAttr(baseAttributes);
        if (!dispatch) AddMembers(base, members);
        base->Release();
    }
}

// The members of the class's default interface, ILinker2, and so of ILinker.
std::vector<Member> LinkerMembers() {
    std::vector<Member> members;
    std::wstring path;
    for (const char* p = OSKIVA_DLL_PATH; *p != 0; ++p) path += static_cast<wchar_t>(*p);
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library))) return members;
    ITypeInfo* info = nullptr;
    if (SUCCEEDED(library->GetTypeInfoOfGuid(IID_ILinker2, &info))) {
        // The interface half of the dual interface.
        HREFTYPE vtable = 0;
        ITypeInfo* interfaceInfo = nullptr;
        if (SUCCEEDED(info->GetRefTypeOfImplType(-1, &vtable)) && SUCCEEDED(info->GetRefTypeInfo(vtable, &interfaceInfo))) {
            AddMembers(interfaceInfo, members);
            interfaceInfo->Release();
        }
        info->Release();
    }
    library->Release();
    return members;
}

// One use of linker.Member in a script.
struct Call {
    int Line;
    std::string Member;  // lower case
    bool Put;            // linker.Member = value
    std::vector<std::string> Args;
};

std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == '(' || c == '[')) ++depth;
        if (!quoted && (c == ')' || c == ']')) --depth;
        if (!quoted && depth == 0 && c == ',') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    const bool blank = current.find_first_not_of(" \t") == std::string::npos;
    if (!blank || !args.empty()) args.push_back(current);
    for (std::string& arg : args) {
        arg.erase(0, arg.find_first_not_of(" \t"));
        arg.erase(arg.find_last_not_of(" \t") + 1);
    }
    return args;
}

// The text up to the parenthesis that closes the one at open.
std::string Parenthesised(const std::string& line, size_t open) {
    int depth = 0;
    bool quoted = false;
    for (size_t i = open; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (quoted) continue;
        if (line[i] == '(') ++depth;
        if (line[i] == ')' && --depth == 0) return line.substr(open + 1, i - open - 1);
    }
    return line.substr(open + 1);
}

// The line without a Basic comment that follows a statement (an apostrophe
// after a blank, outside a string).
std::string WithoutTrailingComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (!quoted && line[i] == '\'' && (line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    }
    return line;
}

// Every linker.Member in the file, outside comment lines. VBScript and VBA
// statements pass arguments without parentheses (joined over " _" line
// continuations, trailing comments dropped); a use that starts its line and
// is followed by "=" is a property put.
std::vector<Call> CallsIn(const std::string& path) {
    const bool basic = path.size() < 3 || (path.compare(path.size() - 3, 3, ".js") != 0 &&
                                           path.compare(path.size() - 4, 4, ".ps1") != 0);
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (basic) line = WithoutTrailingComment(line);
        if (!lines.empty() && lines.back().size() >= 2 && lines.back().compare(lines.back().size() - 2, 2, " _") == 0) {
            lines.back() = lines.back().substr(0, lines.back().size() - 1) + line;
            lines.push_back("");
        } else {
            lines.push_back(line);
        }
    }
    std::vector<Call> calls;
    const std::regex use(R"((^|[^A-Za-z0-9_])\$?linker\.([A-Za-z_]+))", std::regex::icase);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        if (line[first] == '\'' || line[first] == '#' || line.compare(first, 2, "//") == 0) continue;
        for (std::sregex_iterator m(line.begin(), line.end(), use), end; m != end; ++m) {
            Call call{static_cast<int>(n + 1), "", false, {}};
            for (char c : (*m)[2].str()) call.Member += static_cast<char>(std::tolower(c));
            const size_t tokenStart = static_cast<size_t>(m->position(0) + (*m)[1].length());
            const size_t nameEnd = static_cast<size_t>(m->position(2) + m->length(2));
            const bool startsStatement = first == tokenStart;
            const size_t next = line.find_first_not_of(" \t", nameEnd);
            const char after = next == std::string::npos ? 0 : line[next];
            if (after == '=' && (next + 1 >= line.size() || line[next + 1] != '=') && startsStatement) {
                call.Put = true;
                call.Args = {line.substr(next + 1)};
            } else if (after == '(') {
                call.Args = SplitArguments(Parenthesised(line, next));
            } else if (startsStatement && after != 0 && after != ':' && after != ';') {
                call.Args = SplitArguments(line.substr(next));
            }
            calls.push_back(call);
        }
    }
    return calls;
}

bool IsStringLiteral(const std::string& arg) { return arg.size() >= 2 && arg.front() == '"' && arg.back() == '"'; }
bool IsNumberLiteral(const std::string& arg) {
    return !arg.empty() && arg.find_first_not_of("-0123456789") == std::string::npos;
}

// What is wrong with one call, or an empty text.
std::string CheckCall(const Call& call, const std::vector<Member>& members) {
    for (const Member& member : members) {
        if (member.Name != call.Member) continue;
        const bool kindFits = call.Put ? member.Kind == INVOKE_PROPERTYPUT
                                       : member.Kind == INVOKE_FUNC || member.Kind == INVOKE_PROPERTYGET;
        if (!kindFits || member.Params.size() != call.Args.size()) continue;
        for (size_t i = 0; i < call.Args.size(); ++i) {
            const VARTYPE type = member.Params[i];
            if ((IsStringLiteral(call.Args[i]) && type != VT_BSTR) || (IsNumberLiteral(call.Args[i]) && type != VT_I4)) {
                return "argument " + std::to_string(i + 1) + " (" + call.Args[i] + ") has the wrong type";
            }
        }
        return "";
    }
    return std::string(call.Put ? "no property put " : "no member ") + call.Member + " taking " +
           std::to_string(call.Args.size()) + " argument(s)";
}

// ---- With nothing registered.

struct UnregisteredTest : ::testing::Test {
    static void SetUpTestSuite() { Register(false); }
};

TEST_F(UnregisteredTest, ClientsSayTheClassIsNotRegistered) {
    struct Case {
        std::string Command;
        const char* Says;
    } const cases[] = {
        {CppClient() + " 127.0.0.1:1", "Cannot create Oskiva.Linker: 0x80040154\n"},
        {Script("AccountInquiry.vbs") + " 127.0.0.1:1", "Cannot create Oskiva.Linker: error 429 "},
        {Script("AccountInquiry.js") + " 127.0.0.1:1", "Cannot create Oskiva.Linker: error -2146827859 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        const ProcessRun run = Execute(c.Command);
        EXPECT_EQ(run.ExitCode, 2u);
        EXPECT_EQ(run.Output.rfind(c.Says, 0), 0u) << run.Output;
        EXPECT_NE(run.Output.find("regsvr32 Oskiva.DLL"), std::string::npos) << run.Output;
    }
}

TEST_F(UnregisteredTest, CppClientRunsThroughTheSideBySideManifest) {
    TestPeer host(AnsweringHost());
    const std::string manifest = Backslashes(std::string(OSKIVA_SXS_DIR) + "/Oskiva.manifest");
    const ProcessRun run = Execute(CppClient() + " --manifest \"" + manifest + "\" " + HostOf(host));
    EXPECT_EQ(run.ExitCode, 0u) << run.Output;
    EXPECT_EQ(run.Output, AnsweredOutput);
    EXPECT_EQ(ToHex(host.Requests(1).at(0)), ToHex(FromHex(InquiryRequest)));
}

// What a script host needs, served by the manifest alone: the ProgID, the
// class and late binding through the type library.
TEST_F(UnregisteredTest, ManifestServesTheProgIdAndLateBinding) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    CLSID clsid = {};
    EXPECT_EQ(CLSIDFromProgID(L"Oskiva.Linker", &clsid), CO_E_CLASSSTRING);  // no such ProgID

    std::wstring manifest;
    for (const char* p = OSKIVA_SXS_DIR "/Oskiva.manifest"; *p != 0; ++p) manifest += static_cast<wchar_t>(*p == '/' ? '\\' : *p);
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.lpSource = manifest.c_str();
    const HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE);
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(context, &cookie));

    EXPECT_EQ(CLSIDFromProgID(L"Oskiva.Linker", &clsid), S_OK);
    IDispatch* linker = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&linker)), S_OK);
    if (linker != nullptr) {
        // Wine hands out an alias of the class for the ProgID, not the CLSID
        // itself; what it creates must still be a Linker.
        ILinker* early = nullptr;
        EXPECT_EQ(linker->QueryInterface(IID_ILinker, reinterpret_cast<void**>(&early)), S_OK);
        if (early != nullptr) early->Release();
        OLECHAR name[] = L"CodePage";
        OLECHAR* names[] = {name};
        DISPID id = 0;
        EXPECT_EQ(linker->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        DISPPARAMS none = {};
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(linker->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr), S_OK);
        EXPECT_EQ(value.vt, VT_I4);
        EXPECT_EQ(value.lVal, 65001);
        linker->Release();
    }
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(context);
    CoUninitialize();
}

// The manifest names the automation marshaller for both interfaces, so
// that either can be handed to another apartment with nothing registered.
TEST_F(UnregisteredTest, ManifestNamesTheMarshallerOfBothInterfaces) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::wstring manifest;
    for (const char* p = OSKIVA_SXS_DIR "/Oskiva.manifest"; *p != 0; ++p) manifest += static_cast<wchar_t>(*p == '/' ? '\\' : *p);
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.lpSource = manifest.c_str();
    const HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE);
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(context, &cookie));
    const CLSID automation = {0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    for (const IID* iid : {&IID_ILinker, &IID_ILinker2}) {
        CLSID marshaller = {};
        EXPECT_EQ(CoGetPSClsid(*iid, &marshaller), S_OK);
        EXPECT_TRUE(IsEqualCLSID(marshaller, automation));
    }
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(context);
    CoUninitialize();
}

// ---- Registered with regsvr32.

struct RegisteredTest : ::testing::Test {
    static void SetUpTestSuite() { Register(true); }
    static void TearDownTestSuite() { Register(false); }
};

TEST_F(RegisteredTest, ClientsReadTheReplyBackAndReportAFailure) {
    const std::string clients[] = {Script("AccountInquiry.vbs"), Script("AccountInquiry.js"), CppClient()};
    for (const std::string& client : clients) {
        SCOPED_TRACE(client);
        {
            TestPeer host(AnsweringHost());
            const ProcessRun run = Execute(client + " " + HostOf(host));
            EXPECT_EQ(run.ExitCode, 0u);
            EXPECT_EQ(run.Output, AnsweredOutput);
            EXPECT_EQ(ToHex(host.Requests(1).at(0)), ToHex(FromHex(InquiryRequest)));
        }
        {
            TestPeer host(FailingHost());
            const ProcessRun run = Execute(client + " " + HostOf(host));
            EXPECT_EQ(run.ExitCode, 1u);
            EXPECT_EQ(run.Output, FailedOutput);
        }
    }
}

// The ILinker2 clients: the answer, the host's short refusal, and a host
// that takes the request and closes.
TEST_F(RegisteredTest, BalanceInquiryReadsTheReplyLayoutBehindItsPrefix) {
    const std::string clients[] = {Script("BalanceInquiry.vbs"), CppLinker2Client()};
    struct Case {
        Scenario Host;
        DWORD ExitCode;
        const char* Output;
    } const cases[] = {
        {BalanceHost(BalanceReply), 0, BalanceOutput},
        {BalanceHost(BalanceRefusal), 0, RefusalOutput},
        {[] {
             Scenario closing = BalanceHost("");
             closing.Do = Scenario::Action::ReplyThenClose;
             return closing;
         }(),
         1, FailedOutput},
    };
    for (const std::string& client : clients) {
        for (const Case& c : cases) {
            SCOPED_TRACE(client + " " + c.Output);
            TestPeer host(c.Host);
            const ProcessRun run = Execute(client + " " + HostOf(host));
            EXPECT_EQ(run.ExitCode, c.ExitCode);
            EXPECT_EQ(run.Output, c.Output);
            EXPECT_EQ(ToHex(host.Requests(1).at(0)), ToHex(FromHex(BalanceRequest)));
        }
    }
}

TEST_F(RegisteredTest, StatementSummaryReadsAZonedCountAndAPackedAmount) {
    Scenario answer;
    answer.Do = Scenario::Action::Reply;
    answer.RequestBytes = static_cast<int>(FromHex(StatementRequest).size());
    answer.Reply = FromHex(StatementReply);
    TestPeer host(answer);
    const ProcessRun run = Execute(Script("StatementSummary.vbs") + " " + HostOf(host));
    EXPECT_EQ(run.ExitCode, 0u);
    EXPECT_EQ(run.Output, StatementOutput);
    EXPECT_EQ(ToHex(host.Requests(1).at(0)), ToHex(FromHex(StatementRequest)));
}

TEST_F(RegisteredTest, AspPageShowsTheAccountOrTheFailure) {
    {
        TestPeer host(AnsweringHost());
        const ProcessRun run = RunAspPage(HostOf(host));
        EXPECT_EQ(run.ExitCode, 0u);
        for (const char* row : {"<tr><td>Account</td><td>300124567890</td></tr>\n",
                                "<tr><td>Holder</td><td>JANE Q SAMPLE</td></tr>\n",
                                "<tr><td>Balance</td><td>1234567890123</td></tr>\n",
                                "<tr><td>Status</td><td>0</td></tr>\n"}) {
            EXPECT_NE(run.Output.find(row), std::string::npos) << row << run.Output;
        }
        EXPECT_NE(run.Output.find("</html>\n\nEND\n"), std::string::npos) << run.Output;
        EXPECT_EQ(ToHex(host.Requests(1).at(0)), ToHex(FromHex(InquiryRequest)));
    }
    {
        TestPeer host(FailingHost());
        const ProcessRun run = RunAspPage(HostOf(host));
        EXPECT_NE(run.Output.find("<p>The host did not answer (-250): recv error</p>"), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("<table>"), std::string::npos) << run.Output;
    }
}

TEST(ExampleCalls, EveryCallFitsTheTypeLibrary) {
    const std::vector<Member> members = LinkerMembers();
    ASSERT_FALSE(members.empty());
    for (const char* file : {"AccountInquiry.bas", "AccountInquiry.ps1", "AccountInquiry.vbs", "AccountInquiry.js",
                             "AccountInquiry.asp", "BalanceInquiry.vbs", "StatementSummary.vbs"}) {
        SCOPED_TRACE(file);
        bool startsAnExchange = false;
        for (const Call& call : CallsIn(Example(file))) {
            EXPECT_EQ(CheckCall(call, members), "") << file << ":" << call.Line;
            startsAnExchange = startsAnExchange || call.Member == "startaction";
        }
        EXPECT_TRUE(startsAnExchange) << "no linker.StartAction() found";
    }
}

// The snippets of the README and the docs call the members as they are.
TEST(ExampleCalls, EveryDocumentedCallFitsTheTypeLibrary) {
    const std::vector<Member> members = LinkerMembers();
    ASSERT_FALSE(members.empty());
    for (const char* file : {"README.md", "docs/README.md", "docs/reference.md", "docs/codes.md", "docs/layout.md", "docs/deploy.md",
                             "docs/troubleshooting.md", "docs/trace.md", "docs/tools.md", "docs/x64.md"}) {
        SCOPED_TRACE(file);
        for (const Call& call : CallsIn(std::string(OSKIVA_EXAMPLES_DIR) + "/../" + file)) {
            EXPECT_EQ(CheckCall(call, members), "") << file << ":" << call.Line;
        }
    }
}

// The clients that oskiva codegen writes for the examples' layout call the
// members as they are (the C++ one is built and run by the tools' tests).
TEST(ExampleCalls, EveryGeneratedCallFitsTheTypeLibrary) {
    const std::vector<Member> members = LinkerMembers();
    ASSERT_FALSE(members.empty());
    const std::pair<const char*, const char*> languages[] = {
        {"vbs", "vbs"}, {"js", "js"}, {"vba", "bas"}, {"ps1", "ps1"}, {"cs", "cs"}};
    for (const auto& [language, ending] : languages) {
        SCOPED_TRACE(language);
        const ProcessRun run = Execute("\"" + Backslashes(OSKIVA_TOOL) + "\" codegen --lang " + language + " \"" +
                                       Example("AccountInquiry.toml") + "\"");
        ASSERT_EQ(run.ExitCode, 0u) << run.Output;
        const std::string client = TempPath((std::string("oskiva-generated.") + ending).c_str());
        std::ofstream(client, std::ios::binary) << run.Output;
        int fields = 0;
        bool startsAnExchange = false;
        for (const Call& call : CallsIn(client)) {
            EXPECT_EQ(CheckCall(call, members), "") << language << ":" << call.Line;
            fields += call.Member == "setfield" ? 1 : 0;
            startsAnExchange = startsAnExchange || call.Member == "startaction";
        }
        EXPECT_EQ(fields, 7) << run.Output;
        EXPECT_TRUE(startsAnExchange) << run.Output;
        DeleteFileA(client.c_str());
    }
}

TEST(ExampleCalls, TheCheckCatchesWrongCalls) {
    const std::vector<Member> members = LinkerMembers();
    const std::string script = TempPath("oskiva-wrong-calls.bas");
    struct Case {
        const char* Line;
        const char* Fault;
    } const cases[] = {
        {"linker.SetField \"a\", 4, \"char\", \"x\"", "argument 2 (4) has the wrong type"},
        {"linker.SetField(\"a\", \"char\", 4)", "no member setfield taking 3 argument(s)"},
        {"x = linker.StartAction(1)", "no member startaction taking 1 argument(s)"},
        {"$linker.ErrMsg = \"x\"", "no property put errmsg taking 1 argument(s)"},
        {"x = linker.HOST", "no member host taking 0 argument(s)"},
        {"linker.Connect \"srv:1\"", "no member connect taking 1 argument(s)"},
        {"linker.RspLen = 48", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        std::ofstream(script, std::ios::binary) << "' a comment: linker.Nothing\n" << c.Line << "\n";
        const std::vector<Call> calls = CallsIn(script);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(CheckCall(calls[0], members), c.Fault);
    }
}

}  // namespace
}  // namespace oskiva::test
