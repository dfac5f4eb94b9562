// oskiva: the command line of the tools, one subcommand each.
#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Console.h"
#include "Output.h"

namespace oskiva::tools {
namespace {

// Steers what differs by platform here: whether /? asks for help, and how doctor is described.
const bool OnWindows = IsWindowsProgram();

constexpr const char* Summary =
    "Tools for Oskiva messages: one exchange, offline encoding and decoding, a mock host, clients generated "
    "from a layout";

// Printed by both Overview and HelpOf. It must stay in step with the status values the commands
// return, such as Succeeded, UsageError and SystemFailed.
constexpr const char* ExitStatusText =
    "Exit status: 0 success; 1 the core refused the layout or the exchange failed (its code is printed); 2 a "
    "usage, layout-file or input-file error; 3 a system failure (the peer cannot listen, standard output cannot "
    "be written).";

// The examples at the end of each command's help.
constexpr const char* ExchangeExamples =
    "Examples:\n"
    "  oskiva exchange order.toml\n"
    "  oskiva exchange order.toml --host 127.0.0.1:7001 --set Name=HELLO --json\n"
    "  oskiva exchange order.toml --mask \"Name;Card*\" --trace exchange.log";
constexpr const char* EncodeExamples =
    "Examples:\n"
    "  oskiva encode order.toml\n"
    "  oskiva encode order.toml --hex --network-order\n"
    "  oskiva encode order.toml --raw > request.bin\n"
    "  oskiva encode - --json < order.toml";
constexpr const char* DecodeExamples =
    "Examples:\n"
    "  oskiva decode order.toml reply.bin\n"
    "  echo \"01 02 58 59\" | oskiva decode order.toml - --hex\n"
    "  oskiva decode order.toml reply.bin --json --mask Name\n"
    "  oskiva decode order.toml body.bin --framing \"\"      (a reply without its prefix)";
constexpr const char* PeerExamples =
    "Examples:\n"
    "  oskiva peer order.toml                 (the layout's port, or a free one without a host)\n"
    "  oskiva peer order.toml --port 0 --count 1\n"
    "  oskiva peer order.toml --fault drip --delay-ms 50\n"
    "  oskiva peer order.toml --framing binary2 --short 4\n"
    "  oskiva peer order.toml --json --trace peer.log";
constexpr const char* CodegenExamples =
    "Examples:\n"
    "  oskiva codegen --lang vbs order.toml > Order.vbs\n"
    "  oskiva codegen --lang cs order.toml > Order.cs\n"
    "  cscript //nologo Order.vbs 127.0.0.1:7001";
constexpr const char* DoctorExamples =
    "Examples:\n"
    "  oskiva doctor\n"
    "  oskiva doctor --json";

// Made to be appended to an error message, hence the leading semicolon: an empty command gives ";
// see 'oskiva help'", and "peer" gives "; see 'oskiva help peer'".
std::string HelpHint(const std::string& command) {
    return "; see 'oskiva help" + (command.empty() ? "" : " " + command) + "'";
}

// Binds the options to the fields of options by reference, so that object must still exist when
// the command line is parsed. With values false, --set and --host are left out, and giving them to
// such a command is a usage error.
void AddLayoutOptions(CLI::App& command, LayoutOptions& options, bool values) {
    command.add_option("LAYOUT", options.LayoutPath, "The layout file (TOML); - reads it from standard input")
        ->required()
        ->type_name("");
    if (values) {
        // One value per --set: in "--set A=1 order.toml" the second word stays free to be the
        // LAYOUT. Several fields need several --set options.
        command.add_option("--set", options.Sets, "Give the field NAME the value VALUE (repeatable)")
            ->allow_extra_args(false)
            ->type_name("NAME=VALUE");
        command.add_option("--host", options.Host, "HOST instead of the layout's host")->type_name("HOST:PORT");
    }
    command.add_option("--rsplen", options.RspLen, "RspLen instead of the layout's")->type_name("BYTES");
    command.add_option("--codepage", options.CodePage, "CodePage instead of the layout's")->type_name("NUMBER");
    command.add_flag("--network-order", options.NetworkOrder, "Numbers in network byte order (ApplyNetworkByteOrder)");
    command.add_option("--framing", options.Framing, "Framing instead of the layout's (\"\" for none)")
        ->type_name("WORD");
    command.add_option("--mask", options.Mask, "Hide the values of the fields these names match (\"*\" any run)")
        ->type_name("PATTERNS;...");
}

// The connection's settings, for the commands that connect.
void AddConnectionOptions(CLI::App& command, LayoutOptions& options) {
    command.add_option("--connect-timeout", options.ConnectTimeout, "ConnectTimeout instead of the layout's")
        ->type_name("MS");
    command.add_option("--receive-timeout", options.ReceiveTimeout, "ReceiveTimeout instead of the layout's")
        ->type_name("MS");
    command.add_flag("--tls", options.Tls, "The exchange over TLS (Tls)");
    command.add_option("--tls-server-name", options.TlsServerName, "TlsServerName instead of the layout's")
        ->type_name("NAME");
    command.add_option("--tls-certificate-hash", options.TlsCertificateHash,
                       "TlsCertificateHash: trust exactly the certificate of this SHA-256 fingerprint")
        ->type_name("HEX");
    command.add_flag("--fail-over", options.FailOver, "Try the second HOST entry when the first cannot be reached");
}

// The caller supplies the help text, since exchange appends one record and peer one for each
// connection; both store the file name in options.Trace.
void AddTrace(CLI::App& command, LayoutOptions& options, const char* what) {
    command.add_option("--trace", options.Trace, what)->type_name("FILE");
}

// Each command's own options and what they are read into.
struct CommandLine {
    // The options below are bound to the members of this object, so it must stay in place from its
    // construction until parsing and RunCommand are done.
    CLI::App App{Summary, "oskiva"};
    // Shared by the commands that read a layout. Run dispatches one command per process, so their
    // settings do not mix.
    LayoutOptions Options;
    bool HexOut = false, RawOut = false, Force = false;
    DecodeOptions Decode;
    PeerOptions Peer;
    // Kept as the typed word while parsing; RunCommand turns it into a PeerFault.
    std::string Fault = "none";
    // Wider than a port number so that -1 stays distinct from 0, which asks for a free port.
    int Port = -1;  // -1: not given
    std::string Language;
    bool DoctorJson = false;
    // Filled by Add in the order of declaration, which is also the order of the list in Overview.
    // App owns the commands; these pointers are borrowed.
    std::vector<CLI::App*> Commands;

    // Declares the whole command line. Combinations that make no sense are ruled out here with
    // excludes and needs, so parsing reports them as usage errors before a command runs.
    CommandLine() {
        // Subcommands take over the formatter of App, so the label and the column width hold for
        // the help of each command.
        App.get_formatter()->label("REQUIRED", "(required)");
        App.get_formatter()->column_width(34);

        CLI::App* exchange = Add("exchange", "One exchange with the host, as StartAction makes it", ExchangeExamples);
        AddLayoutOptions(*exchange, Options, true);
        AddConnectionOptions(*exchange, Options);
        exchange->add_flag("--json", Options.Json, "One JSON object instead of the dumps");
        AddTrace(*exchange, Options, "Append the exchange's trace record to FILE (\"%PID%\": the process id)");

        CLI::App* encode = Add("encode", "The request bytes of the layout, with no network", EncodeExamples);
        AddLayoutOptions(*encode, Options, true);
        auto* hexFlag = encode->add_flag("--hex", HexOut, "One line of hex instead of the dump");
        // excludes works in both directions: --raw with --hex is refused whichever comes first.
        // RunCommand can therefore choose one format without weighing the two flags against each
        // other.
        auto* raw = encode->add_flag("--raw", RawOut, "The bytes alone on standard output (not to a terminal)")
                        ->excludes(hexFlag);
        // needs ties --force to --raw, because it has a meaning for raw bytes alone; "encode
        // order.toml --force" is a usage error.
        encode->add_flag("--force", Force, "With --raw: write the bytes to a terminal too")->needs(raw);
        encode->add_flag("--json", Options.Json, "One JSON object instead of the dump")->excludes(hexFlag);

        CLI::App* decode = Add("decode", "The fields of a reply read from a file, with no network", DecodeExamples);
        // No --set or --host here: decode reads a reply from a file and neither sends values nor
        // connects.
        AddLayoutOptions(*decode, Options, false);
        // Positional arguments are filled in the order they are declared, so this must come after
        // AddLayoutOptions, which declares LAYOUT: "decode order.toml reply.bin" depends on it.
        decode->add_option("REPLYFILE", Decode.ReplyPath, "The reply bytes; - reads them from standard input")
            ->required()
            ->type_name("");
        decode->add_flag("--hex", Decode.Hex, "The reply file is hex text");
        decode->add_flag("--json", Options.Json, "One JSON object instead of the dump");

        CLI::App* peer = Add("peer", "A mock host on 127.0.0.1 that answers the layout's requests", PeerExamples);
        AddLayoutOptions(*peer, Options, false);
        // The range check keeps the later cast to uint16_t in RunCommand from losing anything.
        // option_text shows a plain N in the help in place of the type and the range.
        peer->add_option("--port", Port, "Port to listen on (default: the layout's host port; 0: a free one, printed)")
            ->check(CLI::Range(0, 65535))
            ->option_text("N");
        peer->add_option("--address", Peer.Address, "IPv4 address to listen on (default 127.0.0.1)")
            ->type_name("ADDRESS");
        // The reply comes from one source: the request itself, a file, or the layout when neither
        // option is given. That is why --echo and --reply-file exclude each other.
        auto* echo = peer->add_flag("--echo", Peer.Echo, "Answer with the request itself");
        auto* replyFile = peer->add_option("--reply-file", Peer.ReplyPath, "Answer with the bytes of this file")
                              ->excludes(echo)
                              ->type_name("FILE");
        // Describes how the reply file is read, so without --reply-file it is refused.
        peer->add_flag("--hex", Peer.ReplyHex, "The reply file is hex text")->needs(replyFile);
        // The words in the check must match the table in FaultOf. A word accepted here but absent
        // there would silently run as "none".
        peer->add_option("--fault", Fault,
                         "none; short: half the reply, then close; close: close at once; drip: one byte every "
                         "--delay-ms; silent: never answer; pieces: two pieces --delay-ms apart; reset: reset the "
                         "connection")
            ->check(CLI::IsMember({"none", "short", "close", "drip", "silent", "pieces", "reset"}))
            ->option_text("FAULT");
        // Shortens the reply built from the layout, so it cannot be combined with a reply taken
        // from the request or from a file.
        peer->add_option("--short", Peer.ShortReply,
                         "Answer only the first N bytes of the reply's message (behind a prefix that says N, when "
                         "the framing has one)")
            ->check(CLI::Range(0, 8192))
            ->excludes(echo)
            ->excludes(replyFile)
            ->option_text("N");
        peer->add_option("--delay-ms", Peer.DelayMs, "Pause between drips and between pieces (default 100)")
            ->check(CLI::Range(0, 60000))
            ->option_text("MS");
        // The upper limit is one hour in milliseconds.
        peer->add_option("--silent-for-ms", Peer.SilentForMs,
                         "With --fault silent: close after this long (default 0: when the client closes)")
            ->check(CLI::Range(0, 3600000))
            ->option_text("MS");
        peer->add_option("--count", Peer.Count, "Stop after N connections (default 0: at Ctrl-C)")
            ->check(CLI::Range(0, 1000000))
            ->option_text("N");
        // Sets the flag in Peer, not Options.Json, which exchange, encode and decode use.
        peer->add_flag("--json", Peer.Json,
                       "One JSON object per connection on standard output; the other lines go to standard error");
        auto* certificate = peer->add_option("--tls-cert", Peer.TlsCertificate,
                                             "Serve TLS with this certificate (PEM; the native tool only)")
                                ->type_name("FILE");
        auto* key = peer->add_option("--tls-key", Peer.TlsKey, "The certificate's private key (PEM)")->type_name("FILE");
        // Each of the two options requires the other, so a certificate without its key, or a key
        // without its certificate, stops at parsing.
        certificate->needs(key);
        key->needs(certificate);
        AddTrace(*peer, Options, "Append a record of each connection to FILE (\"%PID%\": the process id)");

        CLI::App* codegen =
            Add("codegen", "A client for the layout in VBScript, JScript, VBA, PowerShell, C# or C++", CodegenExamples);
        // The accepted words must match the table in LanguageOf, which falls back to VBScript for
        // a word it does not know.
        codegen->add_option("--lang", Language, "The client's language")
            ->required()
            ->check(CLI::IsMember({"vbs", "js", "vba", "ps1", "cs", "cpp"}))
            ->option_text("vbs|js|vba|ps1|cs|cpp (required)");
        // Declared directly, not through AddLayoutOptions, so codegen takes the layout as the file
        // states it: overrides such as --rsplen or --framing are refused.
        codegen->add_option("LAYOUT", Options.LayoutPath, "The layout file (TOML); - reads it from standard input")
            ->required()
            ->type_name("");

        // Declared on every platform so that the command is known and has help everywhere; off
        // Windows the description says where it applies.
        CLI::App* doctor = Add("doctor",
                               OnWindows ? "Whether Oskiva.Linker is registered and can be created, and the trace "
                                           "settings"
                                         : "(Windows only) whether Oskiva.Linker is registered and can be created",
                               DoctorExamples);
        doctor->add_flag("--json", DoctorJson, "One JSON object instead of the report");
    }

    // A command must be created through this method: one added to App directly would be missing
    // from Commands, and so unknown to Find and absent from Overview.
    CLI::App* Add(const char* name, const char* description, const char* examples) {
        CLI::App* command = App.add_subcommand(name, description);
        command->footer(examples);
        Commands.push_back(command);
        return command;
    }

    // Needs the exact name, letter case included, and returns nullptr for anything else; both
    // callers in Run turn that into a usage error.
    CLI::App* Find(const std::string& name) const {
        for (CLI::App* command : Commands) {
            if (command->get_name() == name) return command;
        }
        return nullptr;
    }

    std::string Overview() const {
        std::string text = std::string(Summary) + ".\n\n";
        text += "Usage: oskiva COMMAND [OPTIONS] ...\n       oskiva help [COMMAND]\n       oskiva --version\n\n";
        text += "Commands:\n";
        for (const CLI::App* command : Commands) {
            std::string name = command->get_name();
            // Pads the name so that the descriptions line up: "peer" gets six blanks. resize would
            // also cut a name longer than 10 characters; the longest now, "exchange", has 8.
            name.resize(10, ' ');
            text += "  " + name + command->get_description() + "\n";
        }
        text += std::string("\n") + ExitStatusText + "\n\n";
        text += "Examples:\n  oskiva encode order.toml\n  oskiva peer order.toml\n  oskiva help peer\n";
        return text;
    }

    // The argument goes before the command's own name in the usage line, which then reads "oskiva
    // peer" and not just "peer".
    std::string HelpOf(const CLI::App& command) const {
        return command.help("oskiva") + "\n" + ExitStatusText + "\n";
    }
};

// The option's check lets through only words of this table, so the fallback after the loop is not
// reached from the command line.
PeerFault FaultOf(const std::string& name) {
    static const std::pair<const char*, PeerFault> faults[] = {
        {"none", PeerFault::None},   {"short", PeerFault::ShortClose}, {"close", PeerFault::CloseAtOnce},
        {"drip", PeerFault::Drip},   {"silent", PeerFault::Silent},    {"pieces", PeerFault::TwoPieces},
        {"reset", PeerFault::Reset},
    };
    for (const auto& [word, fault] : faults) {
        if (name == word) return fault;
    }
    return PeerFault::None;
}

// As with FaultOf, the check on --lang has already limited word to these names, and the final
// return serves a word that did not pass through it.
ClientLanguage LanguageOf(const std::string& word) {
    static const std::pair<const char*, ClientLanguage> languages[] = {
        {"vbs", ClientLanguage::VBScript},  {"js", ClientLanguage::JScript}, {"vba", ClientLanguage::Vba},
        {"ps1", ClientLanguage::PowerShell}, {"cs", ClientLanguage::CSharp},  {"cpp", ClientLanguage::Cpp},
    };
    for (const auto& [name, language] : languages) {
        if (word == name) return language;
    }
    return ClientLanguage::VBScript;
}

// Off Windows, /? is treated as an ordinary argument.
bool IsHelpWord(const std::string& word) {
    return word == "--help" || word == "-h" || (OnWindows && word == "/?");
}

// Runs after a successful parse and returns the exit status of the process. It translates the
// typed words into enum values, then hands the filled options to the command.
int RunCommand(CommandLine& line, const std::string& name) {
    if (name == "exchange") return RunExchange(line.Options);
    if (name == "encode") {
        const EncodeFormat format = line.RawOut ? EncodeFormat::Raw : line.HexOut ? EncodeFormat::Hex : EncodeFormat::Dump;
        return RunEncode(line.Options, format, line.Force);
    }
    if (name == "decode") return RunDecode(line.Options, line.Decode);
    if (name == "peer") {
        line.Peer.Fault = FaultOf(line.Fault);
        // Assigned only when --port was given. Otherwise Peer.Port keeps its initial state, which
        // lets RunPeer tell a missing port from an explicit 0.
        if (line.Port >= 0) line.Peer.Port = static_cast<uint16_t>(line.Port);
        return RunPeer(line.Options, line.Peer);
    }
    if (name == "codegen") return RunCodegen(line.Options, LanguageOf(line.Language));
    if (name == "doctor") return RunDoctor(line.DoctorJson);
    // Run passes only names that Find knows, and each has its branch above. A command added to
    // CommandLine without a branch here would end as a usage error.
    return UsageError;
}

// Answers help, version and unknown commands by hand, and leaves the rest to CLI11. Takes its own
// copy of the arguments because parsing is given pointers to their characters; arguments[0] is the
// program's name.
int Run(std::vector<std::string> arguments) {
    CommandLine line;
    const std::string word = arguments.size() > 1 ? arguments[1] : "";
    // Catches a missing command and an empty one alike, so word[0] further down is a real
    // character.
    if (word.empty()) {
        PrintError("a command is required" + HelpHint(""));
        return UsageError;
    }
    if (word == "help" || IsHelpWord(word)) {
        // Only the word help takes a topic: "oskiva help peer" shows the help of peer, while
        // "oskiva --help peer" shows the general overview.
        const std::string topic = word == "help" && arguments.size() > 2 ? arguments[2] : "";
        if (topic.empty()) {
            Print(line.Overview());
            return Succeeded;
        }
        const CLI::App* command = line.Find(topic);
        if (command == nullptr) {
            PrintError("'" + topic + "' is not an oskiva command" + HelpHint(""));
            return UsageError;
        }
        Print(line.HelpOf(*command));
        return Succeeded;
    }
    if (word == "--version") {
        Print("oskiva " OSKIVA_VERSION "\n");
        return Succeeded;
    }
    CLI::App* command = line.Find(word);
    if (command == nullptr) {
        // The wording depends on the first character: "-x" gives "unknown option -x", and "foo"
        // gives "'foo' is not an oskiva command".
        PrintError((word[0] == '-' ? "unknown option " + word : "'" + word + "' is not an oskiva command") +
                   HelpHint(""));
        return UsageError;
    }
    // Looks for a help word before parsing, since "oskiva peer --help" has no LAYOUT and would
    // otherwise be refused for the missing argument. It counts at any position after the command.
    for (size_t i = 2; i < arguments.size(); ++i) {
        if (IsHelpWord(arguments[i])) {
            Print(line.HelpOf(*command));
            return Succeeded;
        }
    }

    std::vector<char*> pointers;
    // The pointers lead into the strings of arguments, which must not be changed or resized until
    // parse returns. An empty argument is fine too: its first character is the terminator.
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    try {
        // Receives the whole list, program name and command word included, because the command
        // word is what makes CLI11 select the subcommand and its options.
        line.App.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& error) {
        PrintError(word + ": " + error.what() + HelpHint(word));
        return UsageError;
    }
    return RunCommand(line, word);
}

}  // namespace
}  // namespace oskiva::tools

int main(int argc, char** argv) {
    using namespace oskiva::tools;
    PrepareConsole();
    // Assumes failure until Run returns, so an exception leaves this status in place.
    int status = SystemFailed;
    try {
        status = Run(Utf8Arguments(argc, argv));
    } catch (const std::exception& failure) {
        PrintError(failure.what());
    }
    std::string reason;
    // Checked after the command has finished, and it overrides the command's own status: a run
    // that succeeded but whose output was lost, for example on a full disk, must not report
    // success to a script.
    if (!OutputWritten(reason)) {
        PrintError("standard output cannot be written: " + reason);
        status = SystemFailed;
    }
    // Reached after a caught exception as well, so what PrepareConsole set up is undone on both
    // paths. It comes last because PrintError may still write before it.
    RestoreConsole();
    return status;
}
