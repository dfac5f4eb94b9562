// exchange, encode and decode: one exchange through the Linker core, and its
// two halves offline.
#include <cstdio>
#include <vector>

#include "Console.h"
#include "Output.h"
#include "Text.h"

namespace oskiva::tools {
namespace {

// The members that every JSON answer of the three commands begins with, refusals included; the
// callers add "request", "reply" or "error" to them.
Json BeginJson(const char* command, const Layout& layout, int32_t result, const std::string& message) {
    return {{"command", command}, {"layout", layout.File}, {"result", result}, {"message", message}};
}

void PrintJson(const Json& json) { Print(JsonText(json) + "\n"); }

// A layout the core refuses: its code and message, and where in the file.
int ReportRefusal(const char* command, const LayoutOptions& options, const Layout& layout, const Linker& linker,
                  const Declaration& declaration) {
    // With JSON, the refusal goes both into the object and to PrintError, so standard output still
    // gets exactly one object.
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

// A layout declared on a Linker and its message encoded: the length prefix,
// when the framing has one, then the request.
struct Prepared {
    // Filled by Prepare and then only read. The prefix lies at the front of Message: with a prefix
    // of 2 bytes and a Length of 42, the request starts at offset 2 and has 40 bytes.
    Layout Source;
    std::unique_ptr<Linker> Core;
    // Members are destroyed in reverse order of declaration, so this one has to stay below Core.
    ExchangeTrace Tracer;  // goes before the Linker it listens to
    // Parentheses and not braces: the vector gets MessageCapacity zero bytes, where braces could
    // make a vector holding that number as an element.
    std::vector<uint8_t> Message = std::vector<uint8_t>(MessageCapacity);
    int32_t Length = 0;        // of the whole message
    int32_t PrefixLength = 0;  // of its prefix

    const uint8_t* Request() const { return Message.data() + PrefixLength; }
    int32_t RequestLength() const { return Length - PrefixLength; }
    // Made from a pointer into Message, so use it only while this object lives.
    Prefix RequestPrefix() const { return {Message.data(), PrefixLength}; }
};

// Returns Succeeded with prepared filled, or the exit status the command should end with, its
// error having been reported. A layout that cannot be loaded is a usage error; one the core
// refuses ends in CoreFailed.
int Prepare(const char* command, const LayoutOptions& options, Prepared& prepared) {
    if (!LoadLayout(options, prepared.Source)) return UsageError;
    Declaration declaration;
    prepared.Core = DeclareLayout(prepared.Source, FieldValues::Request, declaration, &options, &prepared.Tracer);
    // DeclareLayout hands back a Linker for a refused layout too, and the report takes the message
    // from it.
    if (declaration.Code != 0) return ReportRefusal(command, options, prepared.Source, *prepared.Core, declaration);
    prepared.Length = prepared.Core->EncodeMessage(prepared.Message.data(), MessageCapacity);
    prepared.PrefixLength = PrefixLengthOf(prepared.Core->GetParsedFraming());
    return Succeeded;
}

// The prefix a reply of the Linker's last ReplyLength bytes came behind: the
// one prefix that says that length.
struct ReplyPrefix {
    uint8_t Bytes[MaxPrefixBytes] = {};
    Prefix Written;
    explicit ReplyPrefix(const Linker& linker) {
        char ignored[ErrTextSize];
        // The prefix is computed again from the length of the reply, with the framing the Linker
        // was declared with. Construct this object only after the exchange, when GetReplyLength
        // speaks of the reply to be shown.
        const int32_t length = WriteLengthPrefix(linker.GetParsedFraming(), linker.GetFramingCountsPrefix(),
                                                 linker.GetReplyLength(), Bytes, ignored);
        // Zero or a negative length gives an empty prefix, so no caller has to test for a failure.
        Written = {Bytes, length > 0 ? length : 0};
    }
};

}  // namespace

int RunExchange(const LayoutOptions& options) {
    Prepared prepared;
    if (const int status = Prepare("exchange", options, prepared); status != Succeeded) return status;
    const Layout& layout = prepared.Source;
    Linker* linker = prepared.Core.get();
    const Framing framing = linker->GetParsedFraming();
    const FieldMask mask(options.Mask.c_str());
    // The request is shown before the exchange begins, and flushed, so that it can be read while
    // StartAction waits for the peer, even through a pipe. With JSON nothing is printed until the
    // end, since request and reply form one object.
    if (!options.Json) {
        Print("request to " + HostText(layout) + ", " + std::to_string(prepared.RequestLength()) + " bytes" +
              BehindPrefix(framing, prepared.RequestPrefix()) + "\n");
        Print(Dump(*linker, Direction::Request, prepared.Request(), prepared.RequestLength(), mask));
        std::fflush(stdout);
    }

    // The one exchange, made by StartAction exactly as for a script (and
    // traced by it when --trace is given).
    const int32_t result = linker->StartAction();
    // Read directly after StartAction, before another call on the Linker could change its message.
    const std::string message = result == 0 ? std::string() : ErrMsgOf(*linker);
    // Only an exchange that received its reply decodes it.
    const bool replied = result == 0 && prepared.Length > 0;
    const int32_t replyLength = linker->GetReplyLength();
    const ReplyPrefix replyPrefix(*linker);
    if (options.Json) {
        // A failed exchange still yields the full object with its request; only "reply" is null
        // then, as it is when nothing was sent.
        Json json = BeginJson("exchange", layout, result, message);
        json["host"] = layout.HasHost ? layout.Host : "";
        json["request"] = MessageJson(*linker, Direction::Request, prepared.Request(), prepared.RequestLength(), mask,
                                      prepared.RequestPrefix());
        json["reply"] = replied ? MessageJson(*linker, Direction::Reply, linker->LastReplyBytes(), replyLength, mask,
                                              replyPrefix.Written)
                                : Json();
        PrintJson(json);
    } else {
        Print("result: " + std::to_string(result) + (message.empty() ? "" : " " + message) + "\n");
        if (replied) {
            Print("reply, " + std::to_string(replyLength) + " bytes" + BehindPrefix(framing, replyPrefix.Written) +
                  "\n");
            Print(Dump(*linker, Direction::Reply, linker->LastReplyBytes(), replyLength, mask));
        } else if (result == 0) {
            // The result is 0 here and the message had no bytes, so there was no reply to wait
            // for. The command still succeeds.
            Print("nothing sent: every field has the width 0\n");
        }
    }
    return result == 0 ? Succeeded : CoreFailed;
}

int RunEncode(const LayoutOptions& options, EncodeFormat format, bool force) {
    // Both checks on raw output come before the layout is loaded, so a wrong combination is
    // refused without any byte reaching standard output.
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
    const FieldMask mask(options.Mask.c_str());
    const Prefix prefix = prepared.RequestPrefix();
    // Tested before the format, so JSON wins over hex; together with raw it was refused above.
    if (options.Json) {
        Json json = BeginJson("encode", layout, 0, "");
        json["request"] =
            MessageJson(*linker, Direction::Request, prepared.Request(), prepared.RequestLength(), mask, prefix);
        PrintJson(json);
    } else if (format == EncodeFormat::Raw) {
        // The bytes StartAction sends, prefix and all.
        UseBinaryMode(stdout);
        // Binary mode has to be on before the first byte is written. In text mode, Windows would
        // turn each 0x0A into 0x0D 0x0A and falsify the message.
        PrintBytes(prepared.Message.data(), static_cast<size_t>(prepared.Length));
    } else if (format == EncodeFormat::Hex) {
        // The mask is applied to the fields of the request only; the prefix is always written in
        // full. The blank between the two is left out when either is empty.
        const std::string request = HexLine(*linker, prepared.Request(), prepared.RequestLength(), mask);
        const std::string prefixHex = HexText(prefix.Bytes, prefix.Length);
        Print(prefixHex + (prefixHex.empty() || request.empty() ? "" : " ") + request + "\n");
    } else {
        Print("request, " + std::to_string(prepared.RequestLength()) + " bytes" +
              BehindPrefix(linker->GetParsedFraming(), prefix) + "\n");
        Print(Dump(*linker, Direction::Request, prepared.Request(), prepared.RequestLength(), mask));
    }
    return Succeeded;
}

int RunDecode(const LayoutOptions& options, const DecodeOptions& decode) {
    // Standard input can be read to its end only once, so one of the two would come out empty.
    if (options.LayoutPath == "-" && decode.ReplyPath == "-") {
        PrintError("the layout and the reply cannot both be read from standard input");
        return UsageError;
    }
    Layout layout;
    if (!LoadLayout(options, layout)) return UsageError;
    Declaration declaration;
    // Declared without the options and without a tracer, unlike in Prepare, as nothing is
    // exchanged here.
    std::unique_ptr<Linker> linker = DeclareLayout(layout, FieldValues::Request, declaration);
    if (declaration.Code != 0) return ReportRefusal("decode", options, layout, *linker, declaration);
    const Framing framing = linker->GetParsedFraming();
    std::vector<uint8_t> reply;
    std::string error;
    if (!ReadMessageFile(decode.ReplyPath, decode.Hex, reply, error, PrefixLengthOf(framing))) {
        PrintError(error);
        return UsageError;
    }

    // Taken before the buffer is enlarged below, after which reply.size() no longer tells how long
    // the file was.
    const int32_t length = static_cast<int32_t>(reply.size());
    int32_t taken = length;
    if (framing.Kind == FramingKind::Exact) {
        // An exchange waits for exactly RspLen bytes (the reply layout's
        // width when RspLen is 0); the bytes a shorter file lacks read as
        // zeros, as the fields beyond a short RspLen do.
        const int64_t width = MessageWidth(linker->GetReplyLayout());
        // A positive RspLen wins, then the width of the reply layout, capped at ReplyCapacity - 1.
        // With RspLen 0 and a width of 120, 120 bytes are expected.
        const int32_t expected = linker->GetRspLen() > 0 ? linker->GetRspLen()
                                 : width < ReplyCapacity  ? static_cast<int32_t>(width)
                                                          : ReplyCapacity - 1;
        // Both cases only warn, and decoding goes on: a capture of the wrong length can still be
        // worth reading.
        if (layout.HasRspLen && layout.RspLen != length) {
            PrintError("warning: the reply has " + std::to_string(length) + " bytes, rsplen is " +
                       std::to_string(layout.RspLen) + ": an exchange would wait for exactly rsplen");
        } else if (!layout.HasRspLen && !layout.Replies.empty() && expected != length) {
            PrintError("warning: the reply has " + std::to_string(length) + " bytes, the reply layout " +
                       std::to_string(expected) + ": an exchange would wait for exactly its width");
        }
        // The count is only ever raised. For 120 expected bytes, a file of 100 is decoded as 120
        // with 20 zeros at the end, while one of 130 stays at 130.
        if (expected > taken && expected < ReplyCapacity) taken = expected;
    }
    // Zeros behind the bytes, as in the reply buffer of an exchange.
    reply.resize(ReplyCapacity + MaxPrefixBytes, 0);
    // The result is negative for an error and is then itself the code to report; anything else
    // counts as 0.
    const int32_t decoded = linker->DecodeMessage(reply.data(), taken);
    const int32_t result = decoded < 0 ? decoded : 0;
    const std::string message = decoded < 0 ? ErrMsgOf(*linker) : std::string();
    // A file may be shorter than the prefix: with one byte and a prefix of 2, only that byte is
    // shown as prefix, not a zero from the padding.
    const int32_t prefixLength = PrefixLengthOf(framing) < length ? PrefixLengthOf(framing) : length;
    // Made after the resize, which may move the bytes and would leave an earlier pointer dangling.
    const Prefix prefix{reply.data(), prefixLength};
    // For a file of 50 bytes, a prefix of 2 and a reply of 40, the warning counts 8 bytes. After a
    // failed decoding there is no reply length to compare with.
    if (result == 0 && framing.Kind == FramingKind::Prefixed && length > prefixLength + linker->GetReplyLength()) {
        PrintError("warning: the reply file has " + std::to_string(length - prefixLength - linker->GetReplyLength()) +
                   " bytes behind the message its prefix says, which an exchange would not read");
    }
    // A reply of exact length is shown as the file has it; any other as the
    // core took it.
    const bool exact = framing.Kind == FramingKind::Exact;
    const uint8_t* bytes = exact ? reply.data() : linker->LastReplyBytes();
    const int32_t shown = exact ? length : linker->GetReplyLength();
    // An exact reply is dumped even when decoding failed, because its bytes come from the file.
    // With other framings the bytes come from the core, which has a message to show only after a
    // success.
    const bool dumped = exact || result == 0;
    const FieldMask mask(options.Mask.c_str());
    if (options.Json) {
        Json json = BeginJson("decode", layout, result, message);
        json["reply"] = dumped ? MessageJson(*linker, Direction::Reply, bytes, shown, mask, prefix) : Json();
        PrintJson(json);
    } else {
        if (result != 0) Print("result: " + std::to_string(result) + " " + message + "\n");
        if (dumped) {
            Print("reply, " + std::to_string(shown) + " bytes" + BehindPrefix(framing, prefix) + "\n");
            Print(Dump(*linker, Direction::Reply, bytes, shown, mask));
        }
    }
    // The warnings above do not count: the status follows the decoding alone.
    return result == 0 ? Succeeded : CoreFailed;
}

}  // namespace oskiva::tools
