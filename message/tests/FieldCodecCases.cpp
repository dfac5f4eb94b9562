// Runs field codec cases given one a line on standard input, for
// field_codec_differential.py, which checks the answers against its own
// arithmetic:
//   E WORD WIDTH L|B VALUE   ->  ok HEX         or  err CODE
//   D WORD WIDTH L|B HEX     ->  ok TEXT        or  fault N OFFSET
// (L little-endian, B big-endian; VALUE is the rest of the line.)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "message/FieldCodecs.h"

using namespace oskiva;

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string Field(const std::string& line, size_t* at) {
    const size_t end = line.find(' ', *at);
    const std::string field = line.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
    *at = end == std::string::npos ? line.size() : end + 1;
    return field;
}

}  // namespace

int main() {
    char buffer[70000];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        size_t at = 0;
        const std::string what = Field(line, &at);
        const std::string word = Field(line, &at);
        const int32_t width = std::atoi(Field(line, &at).c_str());
        const bool big = Field(line, &at) == "B";
        const std::string rest = at < line.size() ? line.substr(at) : std::string();
        FieldCodec codec;
        const int32_t parsed = ParseCodecWord(word.data(), word.size(), &codec);
        const int32_t code = parsed != 0 ? parsed : CheckCodecWidth(codec, width);
        if (code != 0) {
            std::printf("err %d\n", static_cast<int>(code));
        } else if (what == "E") {
            std::vector<uint8_t> out(static_cast<size_t>(width) + 1);
            const int32_t result = EncodeCodecValue(codec, width, big, rest.data(), rest.size(), out.data());
            if (result != 0) {
                std::printf("err %d\n", static_cast<int>(result));
            } else {
                std::printf("ok ");
                for (int32_t i = 0; i < width; ++i) std::printf("%02X", out[static_cast<size_t>(i)]);
                std::printf("\n");
            }
        } else {
            const std::vector<uint8_t> in = FromHex(rest);
            std::vector<char> out(static_cast<size_t>(DecodedCapacity(codec, width)));
            const ReadResult result = DecodeCodecValue(codec, width, big, in.data(), out.data(), static_cast<int32_t>(out.size()));
            if (result.Fault != ReadFault::None) {
                std::printf("fault %d %d\n", static_cast<int>(result.Fault), static_cast<int>(result.Offset));
            } else {
                std::printf("ok %s\n", out.data());
            }
        }
    }
    return 0;
}
