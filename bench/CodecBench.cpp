// The component's own paths beside their floors, in one run: each figure is
// paired with the plain copy it can never beat. Google Benchmark runs every
// case in repetitions interleaved at random (alternating blocks on a shared
// machine), and the table takes the median of each case's repetitions.
//   build/release/bench/codec_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "linker/Linker.h"

namespace {

using oskiva::Linker;

// 100 fields as a host layout mixes them: numbers of each width and texts.
struct MixedField {
    std::u16string Name, Type, Value;
    int32_t Width;
};

std::vector<MixedField> MixedLayout(bool hangul) {
    std::vector<MixedField> fields;
    const std::u16string text = hangul ? u"\uD55C\uAE00 \uACE0\uAC1D \uC774\uB984" : u"Some customer name";
    for (int i = 0; i < 100; ++i) {
        const std::u16string name = u"Field" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
        switch (i % 4) {
        case 0: fields.push_back({name, u"numeric", u"4660", 2}); break;
        case 1: fields.push_back({name, u"numeric", u"-1234567890123", 8}); break;
        case 2: fields.push_back({name, u"numeric", u"77", 4}); break;
        default: fields.push_back({name, u"char", text, 40}); break;
        }
    }
    return fields;
}

std::unique_ptr<Linker> Declared(const std::vector<MixedField>& fields, int32_t codePage = 65001) {
    auto linker = std::make_unique<Linker>();
    linker->PutCodePage(codePage);
    for (const MixedField& f : fields) linker->SetField(f.Name.c_str(), f.Type.c_str(), f.Width, f.Value.c_str());
    return linker;
}

std::unique_ptr<Linker> FourWideCharFields() {
    auto linker = std::make_unique<Linker>();
    const std::u16string value(2048, u'v');
    for (int i = 0; i < 4; ++i) linker->SetField(u"Text", u"char", 2048, value.c_str());
    return linker;
}

// The floor of moving n bytes: one memcpy into a buffer that stays in cache.
void CopyBytes(benchmark::State& state, size_t n) {
    // Source and target apart by more than a page and not by a multiple of
    // one, so that the copy does not stall on false aliasing.
    alignas(64) static uint8_t from[oskiva::RequestCapacity + 4096];
    alignas(64) static uint8_t to[oskiva::RequestCapacity + 4096];
    std::memset(from, 'v', sizeof from);
    for (auto _ : state) {
        benchmark::DoNotOptimize(from);
        std::memcpy(to + 64, from, n);
        benchmark::ClobberMemory();
    }
}

size_t EncodedLength(Linker& linker) {
    static uint8_t buffer[oskiva::RequestCapacity];
    return static_cast<size_t>(linker.EncodeRequest(buffer, oskiva::RequestCapacity));
}

void Encode(benchmark::State& state, Linker& linker) {
    static uint8_t buffer[oskiva::RequestCapacity];
    for (auto _ : state) {
        benchmark::DoNotOptimize(linker.EncodeRequest(buffer, oskiva::RequestCapacity));
        benchmark::ClobberMemory();
    }
}

void Decode(benchmark::State& state, Linker& linker, const std::vector<uint8_t>& reply) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(linker.DecodeResponse(reply.data(), static_cast<int32_t>(reply.size()) - 1));
        benchmark::ClobberMemory();
    }
}

std::vector<uint8_t> EncodedReply(Linker& linker) {
    std::vector<uint8_t> reply(oskiva::RequestCapacity, 0);
    const int32_t length = linker.EncodeRequest(reply.data(), oskiva::RequestCapacity);
    reply.resize(static_cast<size_t>(length) + 1);
    reply[static_cast<size_t>(length)] = 0;
    return reply;
}

void BM_Encode4x2048(benchmark::State& state) {
    auto linker = FourWideCharFields();
    Encode(state, *linker);
}
void BM_Decode4x2048(benchmark::State& state) {
    auto linker = FourWideCharFields();
    Decode(state, *linker, EncodedReply(*linker));
}
void BM_Copy8192(benchmark::State& state) { CopyBytes(state, 8192); }

void BM_Encode100Mixed(benchmark::State& state) {
    auto linker = Declared(MixedLayout(false));
    Encode(state, *linker);
}
void BM_Decode100Mixed(benchmark::State& state) {
    auto linker = Declared(MixedLayout(false));
    Decode(state, *linker, EncodedReply(*linker));
}
void BM_CopyMixedMessage(benchmark::State& state) {
    auto linker = Declared(MixedLayout(false));
    CopyBytes(state, EncodedLength(*linker));
}

// SetField: the figure declares the layout on an object cleared by Reset
// (Reset alone is measured beside it and taken off); the floor
// copies the same texts, already converted, into storage of the same sizes.
void SetFields(benchmark::State& state, const std::vector<MixedField>& fields) {
    auto linker = std::make_unique<Linker>();
    for (auto _ : state) {
        linker->Reset();
        for (const MixedField& f : fields) linker->SetField(f.Name.c_str(), f.Type.c_str(), f.Width, f.Value.c_str());
        benchmark::ClobberMemory();
    }
}

void CopyConverted(benchmark::State& state, const std::vector<MixedField>& fields) {
    // The converted texts as the object stores them, terminators included.
    auto linker = Declared(fields);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < linker->RequestFieldCount(); ++i) {
        const oskiva::FieldView view = linker->RequestField(i);
        texts.push_back(view.Name);
        texts.push_back(view.Type);
        texts.push_back(view.Value);
    }
    static char storage[3][2049];
    for (auto _ : state) {
        for (size_t i = 0; i < texts.size(); ++i) {
            benchmark::DoNotOptimize(texts[i].data());
            std::memcpy(storage[i % 3], texts[i].c_str(), texts[i].size() + 1);
        }
        benchmark::ClobberMemory();
    }
}

const std::vector<MixedField>& AsciiLayout() {
    static const std::vector<MixedField> layout = MixedLayout(false);
    return layout;
}
const std::vector<MixedField>& HangulLayout() {
    static const std::vector<MixedField> layout = MixedLayout(true);
    return layout;
}
const std::vector<MixedField>& TwoKilobyteValue() {
    static const std::vector<MixedField> layout = {{u"Text", u"char", std::u16string(2048, u'v'), 2048}};
    return layout;
}

void BM_Reset(benchmark::State& state) {
    auto linker = std::make_unique<Linker>();
    for (auto _ : state) {
        linker->Reset();
        benchmark::ClobberMemory();
    }
}
void BM_SetField100Ascii(benchmark::State& state) { SetFields(state, AsciiLayout()); }
void BM_CopySetField100Ascii(benchmark::State& state) { CopyConverted(state, AsciiLayout()); }
void BM_SetField100Hangul(benchmark::State& state) { SetFields(state, HangulLayout()); }
void BM_CopySetField100Hangul(benchmark::State& state) { CopyConverted(state, HangulLayout()); }
void BM_SetField2048(benchmark::State& state) { SetFields(state, TwoKilobyteValue()); }
void BM_CopySetField2048(benchmark::State& state) { CopyConverted(state, TwoKilobyteValue()); }

// GetVal: the figure reads every decoded field by name; the floor copies the
// same UTF-16 results.
std::unique_ptr<Linker> DecodedLinker(const std::vector<MixedField>& fields, int32_t codePage = 65001) {
    auto linker = Declared(fields, codePage);
    const std::vector<uint8_t> reply = EncodedReply(*linker);
    linker->DecodeResponse(reply.data(), static_cast<int32_t>(reply.size()) - 1);
    return linker;
}

void GetValues(benchmark::State& state, const std::vector<MixedField>& fields) {
    auto linker = DecodedLinker(fields);
    static char16_t result[oskiva::ValueUnits];
    for (auto _ : state) {
        for (const MixedField& f : fields) {
            linker->GetVal(f.Name.c_str(), result);
            benchmark::ClobberMemory();
        }
    }
}

void CopyValues(benchmark::State& state, const std::vector<MixedField>& fields) {
    auto linker = DecodedLinker(fields);
    std::vector<std::u16string> results;
    for (const MixedField& f : fields) {
        char16_t value[oskiva::ValueUnits];
        linker->GetVal(f.Name.c_str(), value);
        results.emplace_back(value);
    }
    static char16_t result[oskiva::ValueUnits];
    for (auto _ : state) {
        for (const std::u16string& r : results) {
            benchmark::DoNotOptimize(r.data());
            std::memcpy(result, r.c_str(), (r.size() + 1) * sizeof(char16_t));
            benchmark::ClobberMemory();
        }
    }
}

void BM_GetVal100Ascii(benchmark::State& state) { GetValues(state, AsciiLayout()); }
void BM_CopyGetVal100Ascii(benchmark::State& state) { CopyValues(state, AsciiLayout()); }
void BM_GetVal100Hangul(benchmark::State& state) { GetValues(state, HangulLayout()); }
void BM_CopyGetVal100Hangul(benchmark::State& state) { CopyValues(state, HangulLayout()); }
void BM_GetVal2048(benchmark::State& state) { GetValues(state, TwoKilobyteValue()); }
void BM_CopyGetVal2048(benchmark::State& state) { CopyValues(state, TwoKilobyteValue()); }

// Two objects used in turn in one thread, each reading a Hangul value: with
// code pages 949 and 1361 against both in 949.
void TwoObjectsInTurn(benchmark::State& state, int32_t second) {
    const std::vector<MixedField> layout = {{u"Name", u"char", u"\uD55C\uAE00 \uC774\uB984", 16}};
    auto a = DecodedLinker(layout, 949);
    auto b = DecodedLinker(layout, second);
    static char16_t result[oskiva::ValueUnits];
    for (auto _ : state) {
        a->GetVal(u"Name", result);
        benchmark::ClobberMemory();
        b->GetVal(u"Name", result);
        benchmark::ClobberMemory();
    }
}
void BM_TwoCodePagesInTurn(benchmark::State& state) { TwoObjectsInTurn(state, 1361); }
void BM_OneCodePageInTurn(benchmark::State& state) { TwoObjectsInTurn(state, 949); }

// Creating and destroying one object against allocating its size.
void BM_NewLinker(benchmark::State& state) {
    for (auto _ : state) {
        auto linker = std::make_unique<Linker>();
        benchmark::DoNotOptimize(linker.get());
    }
}
void BM_AllocateLinkerSize(benchmark::State& state) {
    for (auto _ : state) {
        void* p = ::operator new(sizeof(Linker));
        benchmark::DoNotOptimize(p);
        ::operator delete(p);
    }
}

BENCHMARK(BM_Decode4x2048);
BENCHMARK(BM_Encode4x2048);
BENCHMARK(BM_Copy8192);
BENCHMARK(BM_Encode100Mixed);
BENCHMARK(BM_Decode100Mixed);
BENCHMARK(BM_CopyMixedMessage);
BENCHMARK(BM_Reset);
BENCHMARK(BM_SetField100Ascii);
BENCHMARK(BM_CopySetField100Ascii);
BENCHMARK(BM_SetField100Hangul);
BENCHMARK(BM_CopySetField100Hangul);
BENCHMARK(BM_SetField2048);
BENCHMARK(BM_CopySetField2048);
BENCHMARK(BM_GetVal100Ascii);
BENCHMARK(BM_CopyGetVal100Ascii);
BENCHMARK(BM_GetVal100Hangul);
BENCHMARK(BM_CopyGetVal100Hangul);
BENCHMARK(BM_GetVal2048);
BENCHMARK(BM_CopyGetVal2048);
BENCHMARK(BM_TwoCodePagesInTurn);
BENCHMARK(BM_OneCodePageInTurn);
BENCHMARK(BM_NewLinker);
BENCHMARK(BM_AllocateLinkerSize);

// Keeps the median of each case's repetitions (or its only run).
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

struct Row {
    const char* What;
    const char* Figure;
    const char* Floor;
    const char* FloorWhat;
    const char* LessFigure = nullptr;  // measured beside the figure and taken off it
};

const Row Rows[] = {
    {"decode, 4 char fields of 2,048 bytes", "BM_Decode4x2048", "BM_Copy8192", "memcpy 8,192 bytes"},
    {"encode, 4 char fields of 2,048 bytes", "BM_Encode4x2048", "BM_Copy8192", "memcpy 8,192 bytes"},
    {"encode, 100 mixed fields", "BM_Encode100Mixed", "BM_CopyMixedMessage", "memcpy of the message"},
    {"decode, 100 mixed fields", "BM_Decode100Mixed", "BM_CopyMixedMessage", "memcpy of the message"},
    {"SetField x100, mixed, ASCII in UTF-8 (less a Reset)", "BM_SetField100Ascii", "BM_CopySetField100Ascii", "copying the converted texts", "BM_Reset"},
    {"SetField x100, mixed, Hangul in UTF-8", "BM_SetField100Hangul", "BM_CopySetField100Hangul", "copying the converted texts", "BM_Reset"},
    {"SetField, one 2 KB value", "BM_SetField2048", "BM_CopySetField2048", "copying the converted texts", "BM_Reset"},
    {"GetVal x100, mixed, ASCII in UTF-8", "BM_GetVal100Ascii", "BM_CopyGetVal100Ascii", "copying the UTF-16 results"},
    {"GetVal x100, mixed, Hangul in UTF-8", "BM_GetVal100Hangul", "BM_CopyGetVal100Hangul", "copying the UTF-16 results"},
    {"GetVal, one 2 KB value", "BM_GetVal2048", "BM_CopyGetVal2048", "copying the UTF-16 results"},
    {"two objects in turn, code pages 949 and 1361", "BM_TwoCodePagesInTurn", "BM_OneCodePageInTurn", "both in 949"},
    {"new and delete one Linker", "BM_NewLinker", "BM_AllocateLinkerSize", "allocating its size"},
};

void PrintTable(const MedianCollector& medians) {
    std::printf("| path (native) | figure | floor | floor is | ratio |\n|---|---|---|---|---|\n");
    for (const Row& row : Rows) {
        const auto figure = medians.Median.find(row.Figure);
        const auto floor = medians.Median.find(row.Floor);
        if (figure == medians.Median.end() || floor == medians.Median.end()) continue;
        double value = figure->second;
        if (row.LessFigure != nullptr) value -= medians.Median.at(row.LessFigure);
        std::printf("| %s | %.0f ns | %.0f ns | %s | %.2f |\n", row.What, value, floor->second, row.FloorWhat,
                    value / floor->second);
    }
    std::printf("| sizeof(Linker) | %zu bytes | 65,536 bytes | the target | %.2f |\n", sizeof(Linker),
                static_cast<double>(sizeof(Linker)) / 65536.0);
}

}  // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions and their median, unless told otherwise.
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
