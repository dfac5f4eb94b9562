// The exchange trace through the socket seam: any declared fields (as the
// dump fuzzer declares them), any HOST text, any mask and MaxSize, one or two
// exchanges whose every socket call comes from the input. Every record is
// whole, and a masked field's value never shows: two runs that differ only
// in the masked fields' values and reply bytes write the same records, but
// for their time stamps and durations.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "MaskedFields.h"
#include "ScriptedSockets.h"
#include "trace/Trace.h"
#include "trace/TraceFile.h"

using namespace oskiva;

namespace {

std::string Folder() {
    static const std::string folder = [] {
        std::string path = "/tmp/oskiva-trace-fuzz-" + std::to_string(getpid());
        mkdir(path.c_str(), 0700);
        return path;
    }();
    return folder;
}

std::string ReadAndRemove(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, read);
        std::fclose(file);
    }
    std::remove(path.c_str());
    return text;
}

// The records with what differs from run to run taken out: the first and
// last lines (time stamp, thread, time taken) and every duration.
std::string Steady(const std::string& text) {
    std::string steady;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        FUZZ_CHECK(end != std::string::npos);  // whole lines only
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 13, "=== exchange ") == 0 || line.compare(0, 8, "=== end ") == 0) continue;
        if (line.compare(0, 2, "  ") == 0 && line.find(" ms  ") != std::string::npos) {
            steady += line.substr(0, 11) + line.substr(line.find(" ms  ") + 3) + "\n";  // a step
        } else {
            steady += line + "\n";
        }
    }
    return steady;
}

void CheckWhole(const std::string& text, int exchanges) {
    // Each record begins with its first line and ends with its end line and an empty line.
    int records = 0;
    size_t at = 0;
    while (at < text.size()) {
        FUZZ_CHECK(text.compare(at, 13, "=== exchange ") == 0);
        const size_t end = text.find("\n=== end pid ", at);
        FUZZ_CHECK(end != std::string::npos);
        const size_t last = text.find("\n\n", end + 1);
        FUZZ_CHECK(last != std::string::npos);
        at = last + 2;
        ++records;
    }
    FUZZ_CHECK(records == exchanges);
}

std::u16string HostText(fuzz::FuzzInput& in) {
    const uint8_t choice = in.Byte();
    if (choice < 0xC0) return u"127.0.0.1:7000";
    return in.Text(300);
}

std::string Run(const uint8_t* data, size_t size, int variant, bool& hidesPin) {
    static fuzz::ScriptedSockets sockets;
    fuzz::FuzzInput in(data, size);
    auto linker = std::make_unique<Linker>(ConnectionOptions{{0, 0}, {0, 0}, &sockets});
    auto trace = std::make_unique<ExchangeTrace>();
    linker->PutCodePage(fuzz::MaskCodePage(in));
    const fuzz::MaskChoice mask = fuzz::Mask(in);
    hidesPin = mask.HidesPin;
    const uint64_t maxSize = in.Byte() < 0x20 ? in.Bits32() % 4096 : DefaultTraceMaxSize;
    const std::string file = Folder() + "/trace.log";
    FUZZ_CHECK(trace->Enable(*linker, MakeTraceSettings(file.c_str(), mask.Patterns.c_str(), maxSize)));
    linker->PutHost(HostText(in).c_str());
    const fuzz::Declared declared = fuzz::DeclareMaskedFields(in, *linker, variant, mask.HidesPin, 8, 40);
    if (in.Byte() & 1) linker->ApplyNetworkByteOrder();
    const uint8_t page = in.Byte();
    if (page >= 0xC0) linker->PutCodePage(fuzz::MaskCodePage(in));

    const int rounds = 1 + in.Byte() % 2;
    for (int round = 0; round < rounds; ++round) {
        const uint8_t choice = in.Byte();
        const int64_t rspLen = choice < 0xC0 ? std::min<int64_t>(declared.Total, INT32_MAX) : choice % 64;
        linker->PutRspLen(static_cast<int32_t>(rspLen));
        const int64_t wanted = rspLen + static_cast<int64_t>(in.Byte() % 8) - 3;
        const int32_t sendable = static_cast<int32_t>(wanted < 0 ? 0 : (wanted > 8300 ? 8300 : wanted));
        std::vector<uint8_t> reply = in.Bytes(static_cast<size_t>(sendable));
        reply.resize(static_cast<size_t>(sendable), 'z');
        fuzz::ChangeSecretBytes(reply, declared, variant);
        sockets.Begin(in, reply);
        errno = 0;  // the scripted socket layer fails without setting it, and the record names it
        linker->StartAction();
        FUZZ_CHECK(sockets.Open.empty());
    }
    FUZZ_CHECK(trace->On());  // the file stays writable
    trace.reset();  // closes the file; the trace goes before the Linker it listens to
    linker.reset();
    const std::string text = ReadAndRemove(file + ".1") + ReadAndRemove(file);
    CheckWhole(text, rounds);
    return Steady(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool hidesPin = false;
    const std::string first = Run(data, size, 0, hidesPin);
    if (!hidesPin) return 0;
    const std::string second = Run(data, size, 1, hidesPin);
    if (first != second) {
        std::fprintf(stderr, "a masked value shows:\n--- variant 0\n%s\n--- variant 1\n%s\n", first.c_str(),
                     second.c_str());
    }
    FUZZ_CHECK(first == second);
    return 0;
}
