// exchange, encode and decode: one exchange through the Linker core, and its
// two halves offline.
#include <cstdio>
#include <vector>

#include "Console.h"
#include "Output.h"
#include "Text.h"

namespace oskiva::tools {
namespace {

void BeginJson(JsonWriter& json, const char* command, const Layout& layout, int32_t result,
               const std::string& message) {
    json.BeginObject().Key("command").String(command).Key("layout").String(layout.File);
    json.Key("result").Number(result).Key("message").String(message);
}

void PrintJson(JsonWriter& json) { Print(json.EndObject().Text() + "\n"); }

// A layout the core refuses: its code and message, and where in the file.
int ReportRefusal(const char* command, const LayoutOptions& options, const Layout& layout, const Linker& linker,
                  const Declaration& declaration) {
    if (options.Json) {
        JsonWriter json;
        BeginJson(json, command, layout, declaration.Code, ErrMsgOf(linker));
        json.Key("error").String(declaration.Refusal);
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
    std::vector<uint8_t> Request = std::vector<uint8_t>(RequestCapacity);
    int32_t Length = 0;
};

int Prepare(const char* command, const LayoutOptions& options, Prepared& prepared) {
    if (!LoadLayout(options, prepared.Source)) return UsageError;
    Declaration declaration;
    prepared.Core = DeclareLayout(prepared.Source, FieldValues::Request, declaration, &options);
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
        JsonWriter json;
        BeginJson(json, "exchange", layout, result, message);
        json.Key("host").String(layout.HasHost ? layout.Host : "");
        json.Key("request");
        WriteMessage(json, *linker, Direction::Request, request.data(), length, mask);
        json.Key("reply");
        if (replied) {
            WriteMessage(json, *linker, Direction::Reply, linker->LastReplyBytes(), linker->GetRspLen(), mask);
        } else {
            json.Null();
        }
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

int RunEncode(const LayoutOptions& options, EncodeFormat format) {
    if (format == EncodeFormat::Raw && (options.Json || !options.Mask.empty())) {
        PrintError("--raw writes the bytes themselves: it cannot be combined with --json or --mask");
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
        JsonWriter json;
        BeginJson(json, "encode", layout, 0, "");
        json.Key("request");
        WriteMessage(json, *linker, Direction::Request, request.data(), length, mask);
        PrintJson(json);
    } else if (format == EncodeFormat::Raw) {
        UseBinaryMode(stdout);
        if (std::fwrite(request.data(), 1, static_cast<size_t>(length), stdout) != static_cast<size_t>(length)) {
            return SystemFailed;
        }
    } else if (format == EncodeFormat::Hex) {
        Print(HexLine(*linker, request.data(), length, mask) + "\n");
    } else {
        Print("request, " + std::to_string(length) + " bytes\n");
        Print(Dump(*linker, Direction::Request, request.data(), length, mask));
    }
    return std::fflush(stdout) == 0 ? Succeeded : SystemFailed;
}

int RunDecode(const LayoutOptions& options, const DecodeOptions& decode) {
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
        JsonWriter json;
        BeginJson(json, "decode", layout, result, message);
        json.Key("reply");
        WriteMessage(json, *linker, Direction::Reply, reply.data(), length, mask);
        PrintJson(json);
    } else {
        if (result != 0) Print("result: " + std::to_string(result) + " " + message + "\n");
        Print("reply, " + std::to_string(length) + " bytes\n");
        Print(Dump(*linker, Direction::Reply, reply.data(), length, mask));
    }
    return result == 0 ? Succeeded : CoreFailed;
}

}  // namespace oskiva::tools
