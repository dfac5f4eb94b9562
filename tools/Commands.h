// The subcommands of the oskiva tool and what they share: the options that
// choose and change a layout, and the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oskiva::tools {

// Exit status of every command.
enum ExitStatus : int {
    Succeeded = 0,     // the exchange gave 0, the message was written or read, the peer ended
    CoreFailed = 1,    // the core refused the layout or the exchange failed: its code is printed
    UsageError = 2,    // the command line, the layout file or an input file is wrong
    SystemFailed = 3,  // the peer cannot listen, standard output cannot be written
};

struct LayoutOptions {
    std::string LayoutPath;
    std::vector<std::string> Sets;  // NAME=VALUE
    std::optional<std::string> Host;
    std::optional<int32_t> RspLen;
    std::optional<int32_t> CodePage;
    std::optional<std::string> Framing;
    // The connection's settings, instead of the layout's.
    std::optional<int32_t> ConnectTimeout;
    std::optional<int32_t> ReceiveTimeout;
    bool Tls = false;  // on when given; the layout's otherwise
    std::optional<std::string> TlsServerName;
    std::optional<std::string> TlsCertificateHash;
    bool FailOver = false;
    bool NetworkOrder = false;
    std::string Mask;
    std::string Trace;  // a trace file, as the OSKIVA_TRACE setting; empty: none
    bool Json = false;
};

enum class EncodeFormat { Dump, Hex, Raw };

struct DecodeOptions {
    std::string ReplyPath;  // "-": standard input
    bool Hex = false;       // the input is hex text
};

enum class PeerFault { None, ShortClose, CloseAtOnce, Drip, Silent, TwoPieces, Reset };

struct PeerOptions {
    std::string Address = "127.0.0.1";
    std::optional<uint16_t> Port;  // none: the layout's own port (0: a free one)
    bool Echo = false;
    std::string ReplyPath;
    bool ReplyHex = false;
    PeerFault Fault = PeerFault::None;
    int32_t DelayMs = 100;    // between drips, and between the two pieces
    int32_t SilentForMs = 0;  // 0: silent until the client closes
    int32_t Count = 0;        // 0: until interrupted
    std::string TlsCertificate;  // PEM files: with both, the peer serves TLS
    std::string TlsKey;
    std::optional<int32_t> ShortReply;  // only the first N bytes of the reply's message
    bool Json = false;        // one JSON object per connection on standard output
};

// The languages of codegen: the option's word and the file name's ending.
enum class ClientLanguage { VBScript, JScript, Vba, PowerShell, CSharp, Cpp };

int RunExchange(const LayoutOptions& options);
// force: --raw to a terminal too.
int RunEncode(const LayoutOptions& options, EncodeFormat format, bool force);
int RunDecode(const LayoutOptions& options, const DecodeOptions& decode);
int RunPeer(const LayoutOptions& options, const PeerOptions& peer);
int RunCodegen(const LayoutOptions& options, ClientLanguage language);
// Windows only; elsewhere it says so and fails with UsageError.
int RunDoctor(bool json);

}  // namespace oskiva::tools
