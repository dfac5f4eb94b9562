// The host record types' codecs: any type word, width and byte order, then
// either a value to encode (mostly made of the characters numbers and hex
// are written with) or arbitrary bytes to decode. Outputs are exactly as
// large as the functions say they need, so AddressSanitizer sees any write
// past them. What one side produces, the other reads back unchanged: an
// encoded value decodes to text that encodes to the same bytes (but for the
// sign of a zoned value given with '+'), and decoded bytes encode to bytes
// that decode to the same text. The numeric types' results are also those of
// plain one-character-at-a-time encoders and of printf, which the faster
// paths (eight digits at a time, unrolled, by width) must match exactly.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "message/FieldCodecs.h"
#include "message/LayoutCodes.h"
#include "tests/support/PlainCodecs.h"

using namespace oskiva;

namespace {

std::string TypeWord(fuzz::FuzzInput& in) {
    static const char* const Words[] = {"text", "zoned", "packed", "int", "uint", "hex", "ZONED", "Packed"};
    const uint8_t choice = in.Byte();
    if (choice >= 0xF0) {
        const std::vector<uint8_t> raw = in.Bytes(in.Byte() % 12);
        return std::string(raw.begin(), raw.end());
    }
    std::string word = Words[choice % 8];
    if (choice & 0x40) word += ":" + std::to_string(in.Byte() % 40);
    return word;
}

// A number built from parts: a sign, leading zeros, digits (or a bound of
// the binary widths), a point with decimals, and perhaps one byte replaced,
// so that lengths around 8, 16 and 20 digits and bad bytes in every place
// come up often.
std::string NumberText(fuzz::FuzzInput& in) {
    static const char* const Bounds[] = {"127", "128", "255", "256", "32767", "32768", "65535", "65536",
                                         "2147483647", "2147483648", "4294967295", "4294967296",
                                         "9223372036854775807", "9223372036854775808", "18446744073709551615",
                                         "18446744073709551616"};
    const uint8_t shape = in.Byte();
    std::string text = (shape & 3) == 1 ? "-" : (shape & 3) == 2 ? "+" : "";
    text += std::string(in.Byte() % 24 * ((shape >> 2) & 1), '0');
    if (shape & 8) {
        text += Bounds[in.Byte() % 16];
    } else {
        const size_t count = in.Byte() % 36;
        for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + in.Byte() % 10);
    }
    if (shape & 16) {
        text += '.';
        const size_t count = in.Byte() % 34;
        for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + in.Byte() % 10);
    }
    if ((shape & 32) && !text.empty()) text[in.Byte() % text.size()] = static_cast<char>(in.Byte());
    return text;
}

// Value texts: mostly of the characters that numbers and hex are made of.
std::string ValueText(fuzz::FuzzInput& in) {
    static const char Alphabet[] = "0123456789012345678900000+-.ABCDEFabcdef{}JR x";
    const uint8_t choice = in.Byte();
    if (choice >= 0x80 && choice < 0xC0) return NumberText(in);
    const std::vector<uint8_t> raw = in.Bytes(in.Byte() | static_cast<size_t>(choice & 0x0F) << 8);
    std::string value(raw.begin(), raw.end());
    if (choice < 0xC0) {
        for (char& c : value) c = Alphabet[static_cast<uint8_t>(c) % (sizeof Alphabet - 1)];
    }
    return value;
}

std::vector<uint8_t> Encode(FieldCodec codec, int32_t width, bool big, const std::string& value, int32_t* code) {
    std::vector<uint8_t> out(static_cast<size_t>(width));
    *code = EncodeCodecValue(codec, width, big, value.data(), value.size(), out.data());
    FUZZ_CHECK(EncodeCodecValue(codec, width, big, value.data(), value.size(), nullptr) == *code);
    int32_t plainCode = 0;
    std::vector<uint8_t> plain;
    if (test::PlainEncode(codec, width, big, value, &plainCode, &plain)) {
        FUZZ_CHECK(plainCode == *code);
        FUZZ_CHECK(*code != 0 || plain == out);
    }
    return out;
}

std::string Decode(FieldCodec codec, int32_t width, bool big, const std::vector<uint8_t>& bytes, ReadFault* fault) {
    const int32_t capacity = DecodedCapacity(codec, width);
    std::vector<char> out(static_cast<size_t>(capacity), 'x');
    const ReadResult result = DecodeCodecValue(codec, width, big, bytes.data(), out.data(), capacity);
    FUZZ_CHECK(result.Length >= 0 && result.Length < capacity);
    FUZZ_CHECK(std::strlen(out.data()) == static_cast<size_t>(result.Length));
    *fault = result.Fault;
    if (codec.Kind == CodecKind::Int || codec.Kind == CodecKind::Uint) {
        FUZZ_CHECK(std::string(out.data()) == test::PlainDecodeBinary(codec.Kind == CodecKind::Int, width, big, bytes.data()));
    }
    if (result.Fault != ReadFault::None) {
        FUZZ_CHECK(result.Length == 0 && result.Offset >= 0 && result.Offset < width);
        FUZZ_CHECK(codec.Kind == CodecKind::Zoned || codec.Kind == CodecKind::Packed);
        FUZZ_CHECK(bytes[static_cast<size_t>(result.Offset)] == result.Byte && *ReadFaultText(result.Fault) != 0);
    }
    return std::string(out.data(), static_cast<size_t>(result.Length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    const std::string word = TypeWord(in);
    FieldCodec codec;
    char text[ErrTextSize];
    const int32_t parsed = ParseCodecWord(word.data(), word.size(), &codec);
    if (parsed != 0) {
        FUZZ_CHECK(parsed == UndefinedVarType || parsed == UndefinedScale);
        return 0;
    }
    const int32_t width = in.Width();
    const int32_t widthCode = CheckCodecWidth(codec, width);
    if (widthCode != 0) {
        FUZZ_CHECK(widthCode == UndefinedVarLen || widthCode == UndefinedCodecVarLen);
        FormatCodecError(text, widthCode, codec, width, "f");
        FUZZ_CHECK(text[0] != 0);
        return 0;
    }
    const uint8_t mode = in.Byte();
    const bool big = mode & 1;
    int32_t code = 0;
    ReadFault fault = ReadFault::None;
    if (mode & 2) {
        const std::string value = ValueText(in);
        const std::vector<uint8_t> bytes = Encode(codec, width, big, value, &code);
        if (code != 0) {
            FUZZ_CHECK(codec.Kind != CodecKind::Text);
            FormatCodecError(text, code, codec, width, "f");
            FUZZ_CHECK(std::strstr(text, "(Field=f)") != nullptr);
            return 0;
        }
        const std::string decoded = Decode(codec, width, big, bytes, &fault);
        FUZZ_CHECK(fault == ReadFault::None);
        if (codec.Kind == CodecKind::Text && value.find('\0') != std::string::npos) return 0;
        // The decoded text is the value's one written form: it encodes to the
        // same bytes, except that a decimal given with a '+' loses the sign
        // it carried in its last digit.
        const std::vector<uint8_t> again = Encode(codec, width, big, decoded, &code);
        FUZZ_CHECK(code == 0);
        if (codec.Kind != CodecKind::Zoned) FUZZ_CHECK(again == bytes);
        FUZZ_CHECK(Decode(codec, width, big, again, &fault) == decoded && fault == ReadFault::None);
    } else {
        std::vector<uint8_t> bytes = in.Bytes(static_cast<size_t>(width));
        bytes.resize(static_cast<size_t>(width), mode >> 2);
        const std::string decoded = Decode(codec, width, big, bytes, &fault);
        if (fault != ReadFault::None) return 0;
        const std::vector<uint8_t> again = Encode(codec, width, big, decoded, &code);
        FUZZ_CHECK(code == 0);
        // Binary and hex bytes come back exactly; decimals may come back in
        // the written form of their sign, and text with spaces for what
        // followed a zero byte.
        if (codec.Kind == CodecKind::Int || codec.Kind == CodecKind::Uint || codec.Kind == CodecKind::Hex) {
            FUZZ_CHECK(again == bytes);
        }
        FUZZ_CHECK(Decode(codec, width, big, again, &fault) == decoded && fault == ReadFault::None);
    }
    return 0;
}
