// oskiva: the command line of the tools, one subcommand each.
#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Console.h"
#include "Output.h"

namespace oskiva::tools {
namespace {

void AddLayoutOptions(CLI::App& command, LayoutOptions& options, bool values) {
    command.add_option("LAYOUT", options.LayoutPath, "The layout file (TOML)")->required();
    if (values) {
        command.add_option("--set", options.Sets, "Give the field NAME the value VALUE (repeatable)")
            ->allow_extra_args(false)
            ->type_name("NAME=VALUE");
        command.add_option("--host", options.Host, "HOST instead of the layout's host")->type_name("HOST:PORT");
    }
    command.add_option("--rsplen", options.RspLen, "RspLen instead of the layout's")->type_name("BYTES");
    command.add_option("--codepage", options.CodePage, "CodePage instead of the layout's")->type_name("NUMBER");
    command.add_flag("--network-order", options.NetworkOrder, "Numbers in network byte order (ApplyNetworkByteOrder)");
    command.add_option("--mask", options.Mask, "Hide the values of the fields these names match (\"*\" any run)")
        ->type_name("PATTERNS;...");
}

int Run(int argc, char** argv) {
    CLI::App app(
        "Tools for Oskiva messages: one exchange, offline encoding and decoding, a mock host, a registration check "
        "(Windows).\nExit status: 0 success, 1 the core refused the layout or the exchange failed (its code is "
        "printed), 2 a usage, layout-file or input-file error, 3 a system failure.",
        "oskiva");
    app.set_version_flag("--version", "oskiva " OSKIVA_VERSION);
    app.require_subcommand(1);

    LayoutOptions options;
    CLI::App* exchange = app.add_subcommand("exchange", "One exchange with the host, as StartAction makes it");
    AddLayoutOptions(*exchange, options, true);
    exchange->add_flag("--json", options.Json, "One JSON object instead of the dumps");
    exchange->add_option("--trace", options.Trace, "Append the exchange's trace record to FILE (\"%PID%\": the process id)")
        ->type_name("FILE");

    bool hexOut = false, rawOut = false;
    CLI::App* encode = app.add_subcommand("encode", "The request bytes of the layout, with no network");
    AddLayoutOptions(*encode, options, true);
    auto* hexFlag = encode->add_flag("--hex", hexOut, "One line of hex instead of the dump");
    encode->add_flag("--raw", rawOut, "The bytes alone on standard output")->excludes(hexFlag);
    encode->add_flag("--json", options.Json, "One JSON object instead of the dump")->excludes(hexFlag);

    DecodeOptions decodeOptions;
    CLI::App* decode = app.add_subcommand("decode", "The fields of a reply read from a file, with no network");
    AddLayoutOptions(*decode, options, false);
    decode->add_option("REPLYFILE", decodeOptions.ReplyPath, "The reply bytes (\"-\": standard input)")->required();
    decode->add_flag("--hex", decodeOptions.Hex, "The reply file is hex text");
    decode->add_flag("--json", options.Json, "One JSON object instead of the dump");

    PeerOptions peerOptions;
    std::string fault = "none";
    int port = 0;
    CLI::App* peer = app.add_subcommand("peer", "A mock host on 127.0.0.1 that answers the layout's requests");
    AddLayoutOptions(*peer, options, false);
    peer->add_option("--port", port, "Port to listen on (0, the default: a free one, printed)")
        ->check(CLI::Range(0, 65535));
    peer->add_option("--address", peerOptions.Address, "IPv4 address to listen on (default 127.0.0.1)");
    auto* echo = peer->add_flag("--echo", peerOptions.Echo, "Answer with the request itself");
    auto* replyFile =
        peer->add_option("--reply-file", peerOptions.ReplyPath, "Answer with the bytes of this file")->excludes(echo);
    peer->add_flag("--hex", peerOptions.ReplyHex, "The reply file is hex text")->needs(replyFile);
    peer->add_option("--fault", fault,
                     "none; short: half the reply, then close; close: close at once; drip: one byte every "
                     "--delay-ms; silent: never answer; pieces: two pieces --delay-ms apart; reset: reset the "
                     "connection")
        ->check(CLI::IsMember({"none", "short", "close", "drip", "silent", "pieces", "reset"}));
    peer->add_option("--delay-ms", peerOptions.DelayMs, "Pause between drips and between pieces (default 100)")
        ->check(CLI::Range(0, 60000));
    peer->add_option("--silent-for-ms", peerOptions.SilentForMs,
                     "With --fault silent: close after this long (default 0: when the client closes)")
        ->check(CLI::Range(0, 3600000));
    peer->add_option("--count", peerOptions.Count, "Stop after N connections (default 0: at Ctrl-C)")
        ->check(CLI::Range(0, 1000000));
    peer->add_option("--trace", options.Trace, "Append a record of each connection to FILE (\"%PID%\": the process id)")
        ->type_name("FILE");

    CLI::App* doctor =
        app.add_subcommand("doctor", "Whether Oskiva.Linker is registered and can be created (Windows only)");

    const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(const_cast<char*>(argument.c_str()));
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? Succeeded : UsageError;
    }

    if (*exchange) return RunExchange(options);
    if (*encode) return RunEncode(options, rawOut ? EncodeFormat::Raw : hexOut ? EncodeFormat::Hex : EncodeFormat::Dump);
    if (*decode) return RunDecode(options, decodeOptions);
    if (*peer) {
        static const std::pair<const char*, PeerFault> faults[] = {
            {"none", PeerFault::None},   {"short", PeerFault::ShortClose}, {"close", PeerFault::CloseAtOnce},
            {"drip", PeerFault::Drip},   {"silent", PeerFault::Silent},    {"pieces", PeerFault::TwoPieces},
            {"reset", PeerFault::Reset},
        };
        for (const auto& [name, value] : faults) {
            if (fault == name) peerOptions.Fault = value;
        }
        peerOptions.Port = static_cast<uint16_t>(port);
        return RunPeer(options, peerOptions);
    }
    if (*doctor) return RunDoctor();
    return UsageError;
}

}  // namespace
}  // namespace oskiva::tools

int main(int argc, char** argv) {
    oskiva::tools::PrepareConsole();
    try {
        return oskiva::tools::Run(argc, argv);
    } catch (const std::exception& failure) {
        oskiva::tools::PrintError(failure.what());
        return oskiva::tools::SystemFailed;
    }
}
