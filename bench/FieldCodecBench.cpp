// The host record types' codecs per byte, in one run beside their floor (one
// memcpy of the same bytes) and beside the present codec: the "numeric"
// type's work on a value (read from its text and stored; loaded and written
// as text) and the Linker encoding and decoding 100 mixed "numeric" and
// "char" fields. Each figure encodes or decodes 100 fields of one type, as a
// message of them would; repetitions interleave at random and the table
// takes each case's median. The present encoder reads numbers from their
// texts once, at SetField, and only stores them per exchange: a new type's
// value is encoded once when it is given, just as well. The last lines are
// the decoder itself: a reply of 100 fields of one type, cut and every value
// read, beside the same for "numeric" fields.
//   build/native/bench/field_codec_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "linker/Linker.h"
#include "message/ByteOrder.h"
#include "message/Decimal.h"
#include "message/FieldCodecs.h"

namespace {

using namespace oskiva;

constexpr int Fields = 100;

struct Layout {
    const char* Name;
    const char* Word;
    int32_t Width;
    const char* Value;
    int Counterpart = 2;  // the present numeric row it is set beside
};

// Values as wide as their fields allow, so that every byte is a digit's work.
const Layout Layouts[] = {
    {"zoned:2, 16 bytes, signed", "zoned:2", 16, "-12345678901234.56"},
    {"zoned, 8 bytes, unsigned", "zoned", 8, "12345678"},
    {"packed:2, 8 bytes", "packed:2", 8, "-1234567890123.45"},
    {"packed, 16 bytes (31 digits)", "packed", 16, "1234567890123456789012345678901"},
    {"int, 4 bytes", "int", 4, "-1234567890", 1},
    {"uint, 8 bytes", "uint", 8, "18446744073709551615", 2},
    {"int, 2 bytes", "int", 2, "-12345", 0},
    {"hex, 32 bytes", "hex", 32, "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"},
    {"text, 40 bytes", "text", 40, "Some customer name"},
};
constexpr int LayoutCount = sizeof Layouts / sizeof Layouts[0];

FieldCodec CodecOf(const Layout& layout) {
    FieldCodec codec = {CodecKind::Text, 0};
    ParseCodecWord(layout.Word, std::strlen(layout.Word), &codec);
    return codec;
}

alignas(64) uint8_t Message[Fields * 64 + 4096];
alignas(64) uint8_t Copy[Fields * 64 + 4096];
alignas(64) char Texts[Fields][72];

void EncodeFields(benchmark::State& state, int index) {
    const Layout& layout = Layouts[index];
    const FieldCodec codec = CodecOf(layout);
    const size_t length = std::strlen(layout.Value);
    for (auto _ : state) {
        for (int i = 0; i < Fields; ++i) {
            benchmark::DoNotOptimize(
                EncodeCodecValue(codec, layout.Width, true, layout.Value, length, Message + i * layout.Width));
        }
        benchmark::ClobberMemory();
    }
}

void DecodeFields(benchmark::State& state, int index) {
    const Layout& layout = Layouts[index];
    const FieldCodec codec = CodecOf(layout);
    const size_t length = std::strlen(layout.Value);
    for (int i = 0; i < Fields; ++i) {
        EncodeCodecValue(codec, layout.Width, true, layout.Value, length, Message + i * layout.Width);
    }
    for (auto _ : state) {
        for (int i = 0; i < Fields; ++i) {
            benchmark::DoNotOptimize(
                DecodeCodecValue(codec, layout.Width, true, Message + i * layout.Width, Texts[i], sizeof Texts[i]));
        }
        benchmark::ClobberMemory();
    }
}

// The floor: the same message bytes in one memcpy.
void CopyFields(benchmark::State& state, int index) {
    const size_t bytes = static_cast<size_t>(Fields * Layouts[index].Width);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Message);
        std::memcpy(Copy + 64, Message, bytes);
        benchmark::ClobberMemory();
    }
}

// The present "numeric" type's work on the same texts: the number read from
// its text (as SetField does) and stored (as the encoder does), then loaded
// and written as text (as the decoder does).
struct PresentNumeric {
    const char* Name;
    int32_t Width;
    const char* Value;
};
const PresentNumeric Numerics[] = {
    {"numeric, 2 bytes", 2, "-12345"},
    {"numeric, 4 bytes", 4, "-1234567890"},
    {"numeric, 8 bytes", 8, "-1234567890123456789"},  // 20 characters, as "uint" 8's
};
constexpr int NumericCount = sizeof Numerics / sizeof Numerics[0];

void EncodeNumeric(benchmark::State& state, int index) {
    const PresentNumeric& n = Numerics[index];
    for (auto _ : state) {
        for (int i = 0; i < Fields; ++i) {
            benchmark::DoNotOptimize(n.Value);
            StoreNumber(Message + i * n.Width, ParseDecimal64(n.Value), n.Width, true);
        }
        benchmark::ClobberMemory();
    }
}

void DecodeNumeric(benchmark::State& state, int index) {
    const PresentNumeric& n = Numerics[index];
    for (int i = 0; i < Fields; ++i) StoreNumber(Message + i * n.Width, ParseDecimal64(n.Value), n.Width, true);
    for (auto _ : state) {
        for (int i = 0; i < Fields; ++i) {
            const uint64_t bits = LoadNumber(Message + i * n.Width, n.Width, true);
            // "numeric" reads 2 bytes unsigned, 4 and 8 bytes signed.
            const bool negative = (n.Width == 4 && (bits & 0x80000000u) != 0) || (n.Width == 8 && bits >> 63 != 0);
            const uint64_t magnitude = n.Width == 4 ? 0x100000000u - bits : 0 - bits;
            benchmark::DoNotOptimize(WriteDecimal(Texts[i], negative ? magnitude : bits, negative));
        }
        benchmark::ClobberMemory();
    }
}

void CopyNumeric(benchmark::State& state, int index) {
    const size_t bytes = static_cast<size_t>(Fields * Numerics[index].Width);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Message);
        std::memcpy(Copy + 64, Message, bytes);
        benchmark::ClobberMemory();
    }
}

// The present codec: 100 fields mixed as a host layout mixes them.
std::unique_ptr<Linker> MixedLinker() {
    auto linker = std::make_unique<Linker>();
    linker->PutCodePage(65001);
    for (int i = 0; i < Fields; ++i) {
        const std::u16string name = u"F" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
        switch (i % 4) {
        case 0: linker->SetField(name.c_str(), u"numeric", 2, u"4660"); break;
        case 1: linker->SetField(name.c_str(), u"numeric", 8, u"-1234567890123"); break;
        case 2: linker->SetField(name.c_str(), u"numeric", 4, u"77"); break;
        default: linker->SetField(name.c_str(), u"char", 40, u"Some customer name"); break;
        }
    }
    return linker;
}

int32_t MixedBytes() {
    static uint8_t buffer[RequestCapacity];
    return MixedLinker()->EncodeRequest(buffer, RequestCapacity);
}

void BM_PresentEncode(benchmark::State& state) {
    auto linker = MixedLinker();
    static uint8_t buffer[RequestCapacity];
    for (auto _ : state) {
        benchmark::DoNotOptimize(linker->EncodeRequest(buffer, RequestCapacity));
        benchmark::ClobberMemory();
    }
}

void BM_PresentDecode(benchmark::State& state) {
    auto linker = MixedLinker();
    std::vector<uint8_t> reply(RequestCapacity, 0);
    const int32_t length = linker->EncodeRequest(reply.data(), RequestCapacity);
    for (auto _ : state) {
        benchmark::DoNotOptimize(linker->DecodeResponse(reply.data(), length));
        benchmark::ClobberMemory();
    }
}

void BM_PresentCopy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(MixedBytes());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Message);
        std::memcpy(Copy + 64, Message, bytes);
        benchmark::ClobberMemory();
    }
}

// The decoder itself: a reply of 100 fields of one type cut and every value
// read (a number's text is written when it is read), beside the same for 100
// "numeric" fields.
std::unique_ptr<Linker> TypedLinker(const char16_t* type, int32_t width, const char* value) {
    auto linker = std::make_unique<Linker>();
    const std::u16string wide(value, value + std::strlen(value));
    for (int i = 0; i < Fields; ++i) {
        const std::u16string name = u"F" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
        linker->SetField(name.c_str(), type, width, wide.c_str());
    }
    linker->ApplyNetworkByteOrder();
    return linker;
}

void DecodeAndRead(benchmark::State& state, std::unique_ptr<Linker> linker) {
    std::vector<uint8_t> reply(RequestCapacity, 0);
    const int32_t length = linker->EncodeRequest(reply.data(), RequestCapacity);
    const DecodedValues& values = linker->GetResponseTable();
    for (auto _ : state) {
        benchmark::DoNotOptimize(linker->DecodeResponse(reply.data(), length));
        for (int i = 0; i < Fields; ++i) benchmark::DoNotOptimize(values.Value(i));
        benchmark::ClobberMemory();
    }
}

void DecodeTypedReply(benchmark::State& state, int index) {
    const Layout& layout = Layouts[index];
    const std::u16string word(layout.Word, layout.Word + std::strlen(layout.Word));
    DecodeAndRead(state, TypedLinker(word.c_str(), layout.Width, layout.Value));
}

void DecodeNumericReply(benchmark::State& state, int index) {
    DecodeAndRead(state, TypedLinker(u"numeric", Numerics[index].Width, Numerics[index].Value));
}

std::string CaseName(const char* what, int index) { return std::string(what) + "/" + std::to_string(index); }

class MedianCollector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") Median[name] = run.GetAdjustedRealTime();
            } else if (Median.find(name) == Median.end() || Single[name]) {
                Median[name] = run.GetAdjustedRealTime();
                Single[name] = true;
            }
            if (run.run_type == Run::RT_Aggregate) Single[name] = false;
        }
    }
    std::map<std::string, double> Median;
    std::map<std::string, bool> Single;
};

// One row: the figure for 100 fields, per byte, memcpy per byte, their
// ratio, and the ratio to a counterpart of the present codec per byte.
void PrintRow(const MedianCollector& medians, const std::string& what, const std::string& figure,
              const std::string& floor, double bytes, double counterpartPerByte) {
    const auto f = medians.Median.find(figure);
    const auto c = medians.Median.find(floor);
    if (f == medians.Median.end() || c == medians.Median.end()) return;
    const double perByte = f->second / bytes;
    std::printf("| %s | %.0f ns | %.2f ns | %.3f ns | %.0f | %.2f |\n", what.c_str(), f->second, perByte,
                c->second / bytes, f->second / c->second, counterpartPerByte > 0 ? perByte / counterpartPerByte : 0.0);
}

double PerByte(const MedianCollector& medians, const std::string& name, double bytes) {
    const auto found = medians.Median.find(name);
    return found != medians.Median.end() ? found->second / bytes : 0;
}

void PrintTable(const MedianCollector& medians) {
    const double mixed = MixedBytes();
    std::printf("| 100 fields (native) | figure | per byte | memcpy per byte | x memcpy | x present numeric per byte |\n");
    std::printf("|---|---|---|---|---|---|\n");
    PrintRow(medians, "present: EncodeRequest, 100 mixed numeric/char (values read at SetField)", "BM_PresentEncode",
             "BM_PresentCopy", mixed, 0);
    PrintRow(medians, "present: DecodeResponse, 100 mixed numeric/char", "BM_PresentDecode", "BM_PresentCopy", mixed,
             0);
    double encodes[NumericCount], decodes[NumericCount];
    for (int i = 0; i < NumericCount; ++i) {
        const double bytes = Fields * Numerics[i].Width;
        const std::string floor = CaseName("CopyNumeric", i);
        encodes[i] = PerByte(medians, CaseName("EncodeNumeric", i), bytes);
        decodes[i] = PerByte(medians, CaseName("DecodeNumeric", i), bytes);
        PrintRow(medians, std::string("present: read and store ") + Numerics[i].Name, CaseName("EncodeNumeric", i),
                 floor, bytes, encodes[i]);
        PrintRow(medians, std::string("present: load and write ") + Numerics[i].Name, CaseName("DecodeNumeric", i),
                 floor, bytes, decodes[i]);
    }
    double replies[NumericCount];
    for (int i = 0; i < NumericCount; ++i) {
        const double bytes = Fields * Numerics[i].Width;
        replies[i] = PerByte(medians, CaseName("DecodeNumericReply", i), bytes);
        PrintRow(medians, std::string("present: a reply decoded and read, 100 ") + Numerics[i].Name,
                 CaseName("DecodeNumericReply", i), CaseName("CopyNumeric", i), bytes, replies[i]);
    }
    // Each new type beside the present numeric type's work per byte: of the
    // same width for "int" and "uint", of 8 bytes for the others.
    for (int i = 0; i < LayoutCount; ++i) {
        const double bytes = Fields * Layouts[i].Width;
        const std::string floor = CaseName("Copy", i);
        const int counterpart = Layouts[i].Counterpart;
        PrintRow(medians, std::string("encode ") + Layouts[i].Name, CaseName("Encode", i), floor, bytes,
                 encodes[counterpart]);
        PrintRow(medians, std::string("decode ") + Layouts[i].Name, CaseName("Decode", i), floor, bytes,
                 decodes[counterpart]);
        PrintRow(medians, std::string("a reply decoded and read, 100 ") + Layouts[i].Name,
                 CaseName("DecodeTypedReply", i), floor, bytes, replies[counterpart]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 0; i < LayoutCount; ++i) {
        benchmark::RegisterBenchmark(CaseName("Encode", i).c_str(), EncodeFields, i);
        benchmark::RegisterBenchmark(CaseName("Decode", i).c_str(), DecodeFields, i);
        benchmark::RegisterBenchmark(CaseName("Copy", i).c_str(), CopyFields, i);
        benchmark::RegisterBenchmark(CaseName("DecodeTypedReply", i).c_str(), DecodeTypedReply, i);
    }
    for (int i = 0; i < NumericCount; ++i) {
        benchmark::RegisterBenchmark(CaseName("EncodeNumeric", i).c_str(), EncodeNumeric, i);
        benchmark::RegisterBenchmark(CaseName("DecodeNumeric", i).c_str(), DecodeNumeric, i);
        benchmark::RegisterBenchmark(CaseName("CopyNumeric", i).c_str(), CopyNumeric, i);
        benchmark::RegisterBenchmark(CaseName("DecodeNumericReply", i).c_str(), DecodeNumericReply, i);
    }
    benchmark::RegisterBenchmark("BM_PresentEncode", BM_PresentEncode);
    benchmark::RegisterBenchmark("BM_PresentDecode", BM_PresentDecode);
    benchmark::RegisterBenchmark("BM_PresentCopy", BM_PresentCopy);
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::string minTime = "--benchmark_min_time=0.05";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data(), minTime.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianCollector medians;
    benchmark::RunSpecifiedBenchmarks(&medians);
    benchmark::Shutdown();
    PrintTable(medians);
    return 0;
}
