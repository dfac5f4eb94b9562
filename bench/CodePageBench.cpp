// The native code-page converter beside the one it replaced (iconv, its
// converters opened once and reset per text, as that one kept them) and
// beside a plain copy of the same bytes, per byte of text, in one run. Each
// case runs in blocks that alternate between the paths; the table shows the
// median block.
//   build/native/bench/codepage_bench [BLOCKS]
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "message/CodePageConverter.h"

using namespace oskiva;

// Every allocation of the program is counted, so the table can show that the
// converter makes none.
std::atomic<long> Allocations{0};

void* operator new(size_t size) {
    ++Allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace {

constexpr int Room = 4096;

struct Case {
    const char* Name;
    int32_t CodePage;
    const char* IconvName;
    std::u16string Text;  // about 2,000 bytes in the code page
};

std::u16string Repeat(const std::u16string& piece, size_t units) {
    std::u16string text;
    while (text.size() + piece.size() <= units) text += piece;
    return text;
}

// An iconv conversion as the replaced converter made it: reset, the whole
// text, the terminator.
size_t Iconv(iconv_t cd, const char* in, size_t inSize, char* out, size_t outSize) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* source = const_cast<char*>(in);
    char* target = out;
    if (iconv(cd, &source, &inSize, &target, &outSize) == static_cast<size_t>(-1)) return 0;
    return static_cast<size_t>(target - out);
}

template <class Body>
double NanosecondsPerByte(size_t bytes, int rounds, Body body) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / rounds / static_cast<double>(bytes);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    constexpr int Rounds = 2000;
    const Case cases[] = {
        {"949, Hangul", 949, "CP949", Repeat(u"\uD55C\uAE00 \uACE0\uAC1D \uC774\uB984 ", 1000)},
        {"932, kana and kanji", 932, "CP932", Repeat(u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 ", 1000)},
        {"1252, Latin", 1252, "CP1252", Repeat(u"Caf\u00E9 cr\u00E8me, na\u00EFve fa\u00E7ade. ", 2000)},
        {"65001, Hangul", 65001, "UTF-8", Repeat(u"\uD55C\uAE00 \uACE0\uAC1D ", 680)},
    };
    std::printf("| conversion | bytes | tables | iconv (replaced) | ratio | copy of the bytes | allocations |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Case& c : cases) {
        static char bytes[Room];
        static char16_t units[Room];
        static char scratch[Room * 2];
        const int size = PlatformWideToCodePage(c.CodePage, c.Text.c_str(), bytes, Room);
        if (size <= 0) {
            std::printf("| %s | conversion failed |\n", c.Name);
            return 1;
        }
        iconv_t toWide = iconv_open("UTF-16LE", c.IconvName);
        iconv_t toBytes = iconv_open(c.IconvName, "UTF-16LE");
        if (toWide == reinterpret_cast<iconv_t>(-1) || toBytes == reinterpret_cast<iconv_t>(-1)) {
            std::printf("| %s | iconv has no %s |\n", c.Name, c.IconvName);
            return 1;
        }
        const size_t byteCount = static_cast<size_t>(size);
        const size_t unitBytes = (c.Text.size() + 1) * 2;
        // Both paths must give the same bytes, or the figures compare nothing.
        if (Iconv(toBytes, reinterpret_cast<const char*>(c.Text.c_str()), unitBytes, scratch, sizeof scratch) !=
                byteCount ||
            std::memcmp(scratch, bytes, byteCount) != 0) {
            std::printf("| %s | the two paths give different bytes |\n", c.Name);
            return 1;
        }
        std::vector<double> decode, decodeIconv, encode, encodeIconv, copy;
        decode.reserve(blocks), decodeIconv.reserve(blocks), encode.reserve(blocks), encodeIconv.reserve(blocks),
            copy.reserve(blocks);
        volatile int sink = 0;
        long allocations = 0;
        for (int block = 0; block < blocks; ++block) {
            const long before = Allocations.load();  // the figures' vectors hold room for every block
            decode.push_back(NanosecondsPerByte(byteCount, Rounds, [&] {
                sink = PlatformCodePageToWide(c.CodePage, bytes, units, Room);
            }));
            decodeIconv.push_back(NanosecondsPerByte(byteCount, Rounds, [&] {
                sink = static_cast<int>(Iconv(toWide, bytes, byteCount, scratch, sizeof scratch));
            }));
            encode.push_back(NanosecondsPerByte(byteCount, Rounds, [&] {
                sink = PlatformWideToCodePage(c.CodePage, c.Text.c_str(), scratch, Room);
            }));
            allocations += Allocations.load() - before;
            encodeIconv.push_back(NanosecondsPerByte(byteCount, Rounds, [&] {
                sink = static_cast<int>(Iconv(toBytes, reinterpret_cast<const char*>(c.Text.c_str()), unitBytes,
                                              scratch, sizeof scratch));
            }));
            copy.push_back(NanosecondsPerByte(byteCount, Rounds, [&] {
                std::memcpy(scratch, bytes, byteCount);
                asm volatile("" : : "r"(scratch) : "memory");  // the copy is made every round
            }));
        }
        iconv_close(toWide);
        iconv_close(toBytes);
        const double floor = Median(copy);
        const long conversions = 2L * Rounds * blocks;
        std::printf("| %s, to UTF-16 | %zu | %.2f ns/byte | %.2f ns/byte | %.1f | %.3f ns/byte | %ld in %ld |\n", c.Name,
                    byteCount, Median(decode), Median(decodeIconv), Median(decodeIconv) / Median(decode), floor,
                    allocations, conversions);
        std::printf("| %s, from UTF-16 | %zu | %.2f ns/byte | %.2f ns/byte | %.1f | %.3f ns/byte | |\n", c.Name,
                    byteCount, Median(encode), Median(encodeIconv), Median(encodeIconv) / Median(encode), floor);
    }
    std::printf("ratio: iconv's time over the tables'; above 1 the tables are faster\n");
    return 0;
}
