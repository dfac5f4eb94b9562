// exchange, encode and decode: one exchange through the Linker core, and its
// two halves offline.
#include <cstdio>
#include <vector>

#include "Console.h"
#include "Output.h"
#include "Text.h"

namespace oskiva::tools {
namespace {

Json BeginJson(const char* command, const Layout& layout, int32_t result, const std::string& message) {
    return {{"command", command}, {"layout", layout.File}, {"result", result}, {"message", message}};
}

void PrintJson(const Json& json) { Print(JsonText(json) + "\n"); }

// A layout the core refuses: its code and message, and where in the file.
int ReportRefusal(const char* command, const LayoutOptions& options, const Layout& layout, const Linker& linker,
                  const Declaration& declaration) {
    if (options.Json) {
        Json json = BeginJson(command, layout, declaration.Code, ErrMsgOf(linker));
        json["error"] = declaration.Refusal;
        PrintJson(json);
    } else {
        Print("result: " + std::to_string(declaration.Code) + " " + ErrMsgOf(linker) + "\n");
    }
    PrintError(declaration.Refusal);
    return CoreFailed;
}

std::string HostText(const Layout& layout) { return layout.HasHost ? layout.Host : "(no host)"; }

// A layout declared on a Linker and its request encoded.
struct Prepared {
    Layout Source;
    std::unique_ptr<Linker> Core;
    ExchangeTrace Tracer;  // goes before the Linker it listens to
    std::vector<uint8_t> Request = std::vector<uint8_t>(RequestCapacity);
    int32_t Length = 0;
};

int Prepare(const char* command, const LayoutOptions& options, Prepared& prepared) {
    if (!LoadLayout(options, prepared.Source)) return UsageError;
    Declaration declaration;
    prepared.Core = DeclareLayout(prepared.Source, FieldValues::Request, declaration, &options, &prepared.Tracer);
    if (declaration.Code != 0) return ReportRefusal(command, options, prepared.Source, *prepared.Core, declaration);
    prepared.Length = prepared.Core->EncodeRequest(prepared.Request.data(), RequestCapacity);
    return Succeeded;
}

}  // namespace

int RunExchange(const LayoutOptions& options) {
    Prepared prepared;
    if (const int status = Prepare("exchange", options, prepared); status != Succeeded) return status;
    const Layout& layout = prepared.Source;
    Linker* linker = prepared.Core.get();
    const std::vector<uint8_t>& request = prepared.Request;
    const int32_t length = prepared.Length;
    const FieldMask mask(options.Mask.c_str());
    if (!options.Json) {
        Print("request to " + HostText(layout) + ", " + std::to_string(length) + " bytes\n");
        Print(Dump(*linker, Direction::Request, request.data(), length, mask));
        std::fflush(stdout);
    }

    // The one exchange, made by StartAction exactly as for a script (and
    // traced by it when --trace is given).
    const int32_t result = linker->StartAction();
    const std::string message = result == 0 ? std::string() : ErrMsgOf(*linker);
    // Only an exchange that received its reply decodes it.
    const bool replied = result == 0 && length > 0;
    if (options.Json) {
        Json json = BeginJson("exchange", layout, result, message);
        json["host"] = layout.HasHost ? layout.Host : "";
        json["request"] = MessageJson(*linker, Direction::Request, request.data(), length, mask);
        json["reply"] = replied
                            ? MessageJson(*linker, Direction::Reply, linker->LastReplyBytes(), linker->GetRspLen(), mask)
                            : Json();
        PrintJson(json);
    } else {
        Print("result: " + std::to_string(result) + (message.empty() ? "" : " " + message) + "\n");
        if (replied) {
            Print("reply, " + std::to_string(linker->GetRspLen()) + " bytes\n");
            Print(Dump(*linker, Direction::Reply, linker->LastReplyBytes(), linker->GetRspLen(), mask));
        } else if (result == 0) {
            Print("nothing sent: every field has the width 0\n");
        }
    }
    return result == 0 ? Succeeded : CoreFailed;
}

int RunEncode(const LayoutOptions& options, EncodeFormat format, bool force) {
    if (format == EncodeFormat::Raw && (options.Json || !options.Mask.empty())) {
        PrintError("--raw writes the bytes themselves: it cannot be combined with --json or --mask");
        return UsageError;
    }
    if (format == EncodeFormat::Raw && !force && IsTerminal(stdout)) {
        PrintError("--raw writes binary bytes, and standard output is a terminal: redirect it to a file or a pipe "
                   "(or add --force)");
        return UsageError;
    }
    Prepared prepared;
    if (const int status = Prepare("encode", options, prepared); status != Succeeded) return status;
    const Layout& layout = prepared.Source;
    Linker* linker = prepared.Core.get();
    const std::vector<uint8_t>& request = prepared.Request;
    const int32_t length = prepared.Length;
    const FieldMask mask(options.Mask.c_str());
    if (options.Json) {
        Json json = BeginJson("encode", layout, 0, "");
        json["request"] = MessageJson(*linker, Direction::Request, request.data(), length, mask);
        PrintJson(json);
    } else if (format == EncodeFormat::Raw) {
        UseBinaryMode(stdout);
        PrintBytes(request.data(), static_cast<size_t>(length));
    } else if (format == EncodeFormat::Hex) {
        Print(HexLine(*linker, request.data(), length, mask) + "\n");
    } else {
        Print("request, " + std::to_string(length) + " bytes\n");
        Print(Dump(*linker, Direction::Request, request.data(), length, mask));
    }
    return Succeeded;
}

int RunDecode(const LayoutOptions& options, const DecodeOptions& decode) {
    if (options.LayoutPath == "-" && decode.ReplyPath == "-") {
        PrintError("the layout and the reply cannot both be read from standard input");
        return UsageError;
    }
    Layout layout;
    if (!LoadLayout(options, layout)) return UsageError;
    std::vector<uint8_t> reply;
    std::string error;
    if (!ReadMessageFile(decode.ReplyPath, decode.Hex, reply, error)) {
        PrintError(error);
        return UsageError;
    }
    Declaration declaration;
    std::unique_ptr<Linker> linker = DeclareLayout(layout, FieldValues::Request, declaration);
    if (declaration.Code != 0) return ReportRefusal("decode", options, layout, *linker, declaration);

    const int32_t length = static_cast<int32_t>(reply.size());
    if (layout.HasRspLen && layout.RspLen != length) {
        PrintError("warning: the reply has " + std::to_string(length) + " bytes, rsplen is " +
                   std::to_string(layout.RspLen) + ": an exchange would wait for exactly rsplen");
    }
    // Zeros behind the bytes, as in the reply buffer of an exchange.
    reply.resize(ReplyCapacity, 0);
    const int32_t decoded = linker->DecodeResponse(reply.data(), length);
    const FieldMask mask(options.Mask.c_str());
    const int32_t result = decoded < 0 ? decoded : 0;
    const std::string message = decoded < 0 ? ErrMsgOf(*linker) : std::string();
    if (options.Json) {
        Json json = BeginJson("decode", layout, result, message);
        json["reply"] = MessageJson(*linker, Direction::Reply, reply.data(), length, mask);
        PrintJson(json);
    } else {
        if (result != 0) Print("result: " + std::to_string(result) + " " + message + "\n");
        Print("reply, " + std::to_string(length) + " bytes\n");
        Print(Dump(*linker, Direction::Reply, reply.data(), length, mask));
    }
    return result == 0 ? Succeeded : CoreFailed;
}

}  // namespace oskiva::tools
