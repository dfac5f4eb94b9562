// libFuzzer target: arbitrary HOST texts, field declarations and replies
// driven through the plain Linker, under AddressSanitizer and UBSan.
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 -DOSKIVA_FUZZ=ON
//   cmake --build build/fuzz --target linker_fuzz && build/fuzz/fuzz/linker_fuzz -max_total_time=60
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "linker/Linker.h"

namespace {

// Takes the next length-prefixed UTF-16 text from the input.
std::u16string TakeText(const uint8_t*& data, size_t& size) {
    if (size == 0) return u"";
    // The count byte is taken modulo 64, so a text has at most 63 units: a byte of 70 asks for 6.
    size_t units = *data++ % 64;
    --size;
    std::u16string text;
    // Units are read low byte first. A text cut short by the end of the input keeps the units it
    // has, and a lone last byte stays for the next read.
    while (units-- > 0 && size >= 2) {
        text += static_cast<char16_t>(data[0] | (data[1] << 8));
        data += 2;
        size -= 2;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One Linker serves every input of the process, so Reset has to come before anything is set on
    // it.
    static auto linker = std::make_unique<oskiva::Linker>();
    linker->Reset();
    static const int32_t codePages[] = {65001, 949, 932, 1252, 12345};
    // The byte is read but not consumed, so it also becomes the HOST text's length: 7 picks 932 (7
    // % 5 = 2) and asks for 7 units.
    if (size > 0) linker->PutCodePage(codePages[*data % 5]);
    linker->PutHost(TakeText(data, size).c_str());
    // This byte is shared too: 11 is odd, so the call is made, and then gives 3 fields (11 % 8).
    if (size > 0 && (*data & 1)) linker->ApplyNetworkByteOrder();
    const int fields = size > 0 ? *data++ % 8 : 0;
    if (size > 0) --size;
    static const char16_t* types[] = {u"numeric", u"char", u"CHAR", u"other"};
    static const int32_t widths[] = {0, 1, 2, 3, 4, 8, 16, -1, 2048, 3000, 8193, 2147483647};
    for (int i = 0; i < fields && size > 1; ++i) {
        const char16_t* type = types[data[0] % 4];
        const int32_t width = widths[data[1] % 12];
        data += 2;
        size -= 2;
        linker->SetField(TakeText(data, size).c_str(), type, width, TakeText(data, size).c_str());
    }
    uint8_t request[oskiva::RequestCapacity] = {};
    if (linker->EncodeRequest(request, oskiva::RequestCapacity) >= 0) {
        // Stopping one short of the capacity leaves a zero byte after the longest reply, which the
        // copy into LastReply takes along.
        const int32_t length = static_cast<int32_t>(size < oskiva::ReplyCapacity - 1 ? size : oskiva::ReplyCapacity - 1);
        uint8_t reply[oskiva::ReplyCapacity] = {};
        std::memcpy(reply, data, static_cast<size_t>(length));
        linker->DecodeResponse(reply, length);
        std::memcpy(linker->LastReply, reply, static_cast<size_t>(length) + 1);
    }
    char16_t value[oskiva::ValueUnits];
    linker->GetVal(u"", value);
    linker->GetRspVal(value);
    char16_t message[oskiva::ErrMsgUnits];
    linker->GetErrMsg(message);
    return 0;
}
