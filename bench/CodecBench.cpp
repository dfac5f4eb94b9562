// The component's own paths beside their floors, in one run: each figure is
// paired with the plain copy it can never beat. Every case runs in
// repetitions interleaved at random (alternating blocks on a shared machine),
// and the table takes the median of each case's repetitions. The same program
// is built natively and as Win32 and x64 programs for Wine, so that the
// shipped builds' code is measured, not only the native one.
//   codec_bench [repetitions [only]]     (9 unless given; only: the cases
//   whose names hold this text, for a profile of one path)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Measure.h"
#include "linker/Linker.h"

namespace harness {

// What a case's loop runs on: `for (auto _ : state)` makes the iterations
// the harness asks for and times them, and only them.
class State {
public:
    explicit State(int64_t iterations) : Left(iterations), Iterations(iterations) {}

    struct __attribute__((unused)) Iteration {};  // never read: no warning for `_`
    struct Iterator {
        State* Owner;
        bool operator!=(const Iterator&) const {
            if (Owner->Left > 0) return true;
            Owner->Stopped = std::chrono::steady_clock::now();
            return false;
        }
        void operator++() { --Owner->Left; }
        Iteration operator*() const { return {}; }
    };
    Iterator begin() {
        Started = std::chrono::steady_clock::now();
        return {this};
    }
    Iterator end() { return {this}; }

    // Nanoseconds per iteration of the last run.
    double Nanoseconds() const {
        return std::chrono::duration<double, std::nano>(Stopped - Started).count() / static_cast<double>(Iterations);
    }
    double Seconds() const { return std::chrono::duration<double>(Stopped - Started).count(); }

private:
    int64_t Left;
    int64_t Iterations;
    std::chrono::steady_clock::time_point Started, Stopped;
};

// Keeps a value, or all memory, from being optimised away.
template <typename T>
inline void DoNotOptimize(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

}  // namespace harness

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
void CopyBytes(harness::State& state, size_t n) {
    // Source and target apart by more than a page and not by a multiple of
    // one, so that the copy does not stall on false aliasing.
    alignas(64) static uint8_t from[oskiva::RequestCapacity + 4096];
    alignas(64) static uint8_t to[oskiva::RequestCapacity + 4096];
    std::memset(from, 'v', sizeof from);
    for (auto _ : state) {
        harness::DoNotOptimize(from);
        std::memcpy(to + 64, from, n);
        harness::ClobberMemory();
    }
}

size_t EncodedLength(Linker& linker) {
    static uint8_t buffer[oskiva::RequestCapacity];
    return static_cast<size_t>(linker.EncodeRequest(buffer, oskiva::RequestCapacity));
}

void Encode(harness::State& state, Linker& linker) {
    static uint8_t buffer[oskiva::RequestCapacity];
    for (auto _ : state) {
        harness::DoNotOptimize(linker.EncodeRequest(buffer, oskiva::RequestCapacity));
        harness::ClobberMemory();
    }
}

void Decode(harness::State& state, Linker& linker, const std::vector<uint8_t>& reply) {
    for (auto _ : state) {
        harness::DoNotOptimize(linker.DecodeResponse(reply.data(), static_cast<int32_t>(reply.size()) - 1));
        harness::ClobberMemory();
    }
}

std::vector<uint8_t> EncodedReply(Linker& linker) {
    std::vector<uint8_t> reply(oskiva::RequestCapacity, 0);
    const int32_t length = linker.EncodeRequest(reply.data(), oskiva::RequestCapacity);
    reply.resize(static_cast<size_t>(length) + 1);
    reply[static_cast<size_t>(length)] = 0;
    return reply;
}

void BM_Encode4x2048(harness::State& state) {
    auto linker = FourWideCharFields();
    Encode(state, *linker);
}
void BM_Decode4x2048(harness::State& state) {
    auto linker = FourWideCharFields();
    Decode(state, *linker, EncodedReply(*linker));
}
void BM_Copy8192(harness::State& state) { CopyBytes(state, 8192); }

void BM_Encode100Mixed(harness::State& state) {
    auto linker = Declared(MixedLayout(false));
    Encode(state, *linker);
}
void BM_Decode100Mixed(harness::State& state) {
    auto linker = Declared(MixedLayout(false));
    Decode(state, *linker, EncodedReply(*linker));
}
void BM_CopyMixedMessage(harness::State& state) {
    auto linker = Declared(MixedLayout(false));
    CopyBytes(state, EncodedLength(*linker));
}

// SetField: the figure declares the layout on an object cleared by Reset
// (Reset alone is measured beside it and taken off); the floor
// copies the same texts, already converted, into storage of the same sizes.
void SetFields(harness::State& state, const std::vector<MixedField>& fields) {
    auto linker = std::make_unique<Linker>();
    for (auto _ : state) {
        linker->Reset();
        for (const MixedField& f : fields) linker->SetField(f.Name.c_str(), f.Type.c_str(), f.Width, f.Value.c_str());
        harness::ClobberMemory();
    }
}

void CopyConverted(harness::State& state, const std::vector<MixedField>& fields) {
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
            harness::DoNotOptimize(texts[i].data());
            std::memcpy(storage[i % 3], texts[i].c_str(), texts[i].size() + 1);
        }
        harness::ClobberMemory();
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

void BM_Reset(harness::State& state) {
    auto linker = std::make_unique<Linker>();
    for (auto _ : state) {
        linker->Reset();
        harness::ClobberMemory();
    }
}
void BM_SetField100Ascii(harness::State& state) { SetFields(state, AsciiLayout()); }
void BM_CopySetField100Ascii(harness::State& state) { CopyConverted(state, AsciiLayout()); }
void BM_SetField100Hangul(harness::State& state) { SetFields(state, HangulLayout()); }
void BM_CopySetField100Hangul(harness::State& state) { CopyConverted(state, HangulLayout()); }
void BM_SetField2048(harness::State& state) { SetFields(state, TwoKilobyteValue()); }
void BM_CopySetField2048(harness::State& state) { CopyConverted(state, TwoKilobyteValue()); }

// GetVal: the figure reads every decoded field by name; the floor copies the
// same UTF-16 results.
std::unique_ptr<Linker> DecodedLinker(const std::vector<MixedField>& fields, int32_t codePage = 65001) {
    auto linker = Declared(fields, codePage);
    const std::vector<uint8_t> reply = EncodedReply(*linker);
    linker->DecodeResponse(reply.data(), static_cast<int32_t>(reply.size()) - 1);
    return linker;
}

void GetValues(harness::State& state, const std::vector<MixedField>& fields) {
    auto linker = DecodedLinker(fields);
    static char16_t result[oskiva::ValueUnits];
    for (auto _ : state) {
        for (const MixedField& f : fields) {
            linker->GetVal(f.Name.c_str(), result);
            harness::ClobberMemory();
        }
    }
}

void CopyValues(harness::State& state, const std::vector<MixedField>& fields) {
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
            harness::DoNotOptimize(r.data());
            std::memcpy(result, r.c_str(), (r.size() + 1) * sizeof(char16_t));
            harness::ClobberMemory();
        }
    }
}

// A reply decoded and every field of it read: numbers are written as text
// when first read, so this is where that cost shows.
void BM_DecodeGetVal100Ascii(harness::State& state) {
    auto linker = Declared(AsciiLayout());
    const std::vector<uint8_t> reply = EncodedReply(*linker);
    static char16_t result[oskiva::ValueUnits];
    for (auto _ : state) {
        linker->DecodeResponse(reply.data(), static_cast<int32_t>(reply.size()) - 1);
        for (const MixedField& f : AsciiLayout()) {
            linker->GetVal(f.Name.c_str(), result);
            harness::ClobberMemory();
        }
    }
}

void BM_GetVal100Ascii(harness::State& state) { GetValues(state, AsciiLayout()); }
void BM_CopyGetVal100Ascii(harness::State& state) { CopyValues(state, AsciiLayout()); }
void BM_GetVal100Hangul(harness::State& state) { GetValues(state, HangulLayout()); }
void BM_CopyGetVal100Hangul(harness::State& state) { CopyValues(state, HangulLayout()); }
void BM_GetVal2048(harness::State& state) { GetValues(state, TwoKilobyteValue()); }
void BM_CopyGetVal2048(harness::State& state) { CopyValues(state, TwoKilobyteValue()); }

// Two objects used in turn in one thread, each reading a Hangul value: with
// code pages 949 and 1361 against both in 949.
void TwoObjectsInTurn(harness::State& state, int32_t second) {
    const std::vector<MixedField> layout = {{u"Name", u"char", u"\uD55C\uAE00 \uC774\uB984", 16}};
    auto a = DecodedLinker(layout, 949);
    auto b = DecodedLinker(layout, second);
    static char16_t result[oskiva::ValueUnits];
    for (auto _ : state) {
        a->GetVal(u"Name", result);
        harness::ClobberMemory();
        b->GetVal(u"Name", result);
        harness::ClobberMemory();
    }
}
void BM_TwoCodePagesInTurn(harness::State& state) { TwoObjectsInTurn(state, 1361); }
void BM_OneCodePageInTurn(harness::State& state) { TwoObjectsInTurn(state, 949); }

// Creating and destroying one object against allocating its size.
void BM_NewLinker(harness::State& state) {
    for (auto _ : state) {
        auto linker = std::make_unique<Linker>();
        harness::DoNotOptimize(linker.get());
    }
}
void BM_AllocateLinkerSize(harness::State& state) {
    for (auto _ : state) {
        void* p = ::operator new(sizeof(Linker));
        harness::DoNotOptimize(p);
        ::operator delete(p);
    }
}

// The host record types, 100 fields of one type, each beside 100 fields of
// its present counterpart doing the same work: "numeric" of the width the
// type's value needs, "char" for "text" and for "hex" (the same text kept).
struct TypedLayout {
    const char* Label;
    const char16_t* Type;
    int32_t Width;
    const char16_t* Value;
    const char* Counterpart;  // a label of Counterparts
};

const TypedLayout TypedLayouts[] = {
    {"text 40", u"text", 40, u"Some customer name", "char 40"},
    {"zoned:2 16", u"zoned:2", 16, u"-12345678901234.56", "numeric 8"},
    {"packed:2 8", u"packed:2", 8, u"-1234567890123.45", "numeric 8"},
    {"int 4", u"int", 4, u"-1234567890", "numeric 4"},
    {"uint 8", u"uint", 8, u"18446744073709551615", "numeric 8"},
    {"hex 32", u"hex", 32, u"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", "char 64"},
};

const TypedLayout Counterparts[] = {
    {"char 40", u"char", 40, u"Some customer name", nullptr},
    {"numeric 8", u"numeric", 8, u"-1234567890123456789", nullptr},
    {"numeric 4", u"numeric", 4, u"-1234567890", nullptr},
    {"char 64", u"char", 64, u"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", nullptr},
};

std::vector<MixedField> OfOneType(const TypedLayout& layout) {
    std::vector<MixedField> fields = MixedLayout(false);
    for (MixedField& f : fields) f = {f.Name, layout.Type, layout.Value, layout.Width};
    return fields;
}

void DecodeGetValues(harness::State& state, const std::vector<MixedField>& fields) {
    auto linker = Declared(fields);
    const std::vector<uint8_t> reply = EncodedReply(*linker);
    static char16_t result[oskiva::ValueUnits];
    for (auto _ : state) {
        linker->DecodeResponse(reply.data(), static_cast<int32_t>(reply.size()) - 1);
        for (const MixedField& f : fields) {
            linker->GetVal(f.Name.c_str(), result);
            harness::ClobberMemory();
        }
    }
}

struct Case {
    std::string Name;
    std::function<void(harness::State&)> Run;
};

// Every case: the fixed ones, then a SetField and a decode-and-read case for
// each host record type and each counterpart.
std::vector<Case> AllCases();

const Case FixedCases[] = {
    {"BM_Decode4x2048", BM_Decode4x2048},
    {"BM_Encode4x2048", BM_Encode4x2048},
    {"BM_Copy8192", BM_Copy8192},
    {"BM_Encode100Mixed", BM_Encode100Mixed},
    {"BM_Decode100Mixed", BM_Decode100Mixed},
    {"BM_CopyMixedMessage", BM_CopyMixedMessage},
    {"BM_Reset", BM_Reset},
    {"BM_SetField100Ascii", BM_SetField100Ascii},
    {"BM_CopySetField100Ascii", BM_CopySetField100Ascii},
    {"BM_SetField100Hangul", BM_SetField100Hangul},
    {"BM_CopySetField100Hangul", BM_CopySetField100Hangul},
    {"BM_SetField2048", BM_SetField2048},
    {"BM_CopySetField2048", BM_CopySetField2048},
    {"BM_GetVal100Ascii", BM_GetVal100Ascii},
    {"BM_DecodeGetVal100Ascii", BM_DecodeGetVal100Ascii},
    {"BM_CopyGetVal100Ascii", BM_CopyGetVal100Ascii},
    {"BM_GetVal100Hangul", BM_GetVal100Hangul},
    {"BM_CopyGetVal100Hangul", BM_CopyGetVal100Hangul},
    {"BM_GetVal2048", BM_GetVal2048},
    {"BM_CopyGetVal2048", BM_CopyGetVal2048},
    {"BM_TwoCodePagesInTurn", BM_TwoCodePagesInTurn},
    {"BM_OneCodePageInTurn", BM_OneCodePageInTurn},
    {"BM_NewLinker", BM_NewLinker},
    {"BM_AllocateLinkerSize", BM_AllocateLinkerSize},
};

std::string SetFieldCase(const char* label) { return std::string("BM_SetField100 ") + label; }
std::string DecodeGetValCase(const char* label) { return std::string("BM_DecodeGetVal100 ") + label; }

std::vector<Case> AllCases() {
    std::vector<Case> cases(std::begin(FixedCases), std::end(FixedCases));
    const auto add = [&cases](const TypedLayout& layout) {
        const std::vector<MixedField> fields = OfOneType(layout);
        cases.push_back({SetFieldCase(layout.Label), [fields](harness::State& state) { SetFields(state, fields); }});
        cases.push_back(
            {DecodeGetValCase(layout.Label), [fields](harness::State& state) { DecodeGetValues(state, fields); }});
    };
    for (const TypedLayout& layout : TypedLayouts) add(layout);
    for (const TypedLayout& layout : Counterparts) add(layout);
    return cases;
}

// Iterations that make one repetition of a case last about a twentieth of
// a second: from one, ten times more until a run is long enough to scale.
int64_t Calibrate(const Case& c) {
    constexpr double Target = 0.05;
    for (int64_t iterations = 1;; iterations *= 10) {
        harness::State state(iterations);
        c.Run(state);
        if (state.Seconds() >= Target / 10 || iterations >= (int64_t{1} << 40)) {
            const double scaled = static_cast<double>(iterations) * Target / std::max(state.Seconds(), 1e-9);
            return std::max<int64_t>(1, static_cast<int64_t>(scaled));
        }
    }
}

// The median nanoseconds per iteration of every case, over repetitions in
// which the cases run in a new random order each time.
std::map<std::string, double> RunCases(int repetitions, const char* only) {
    const std::vector<Case> Cases = AllCases();
    std::vector<int64_t> iterations;
    for (const Case& c : Cases) iterations.push_back(only == nullptr || std::strstr(c.Name.c_str(), only) != nullptr ? Calibrate(c) : 0);
    std::vector<std::vector<double>> times(iterations.size());
    std::vector<size_t> order(iterations.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 random(21);
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        std::shuffle(order.begin(), order.end(), random);
        for (const size_t i : order) {
            if (iterations[i] == 0) continue;
            harness::State state(iterations[i]);
            Cases[i].Run(state);
            times[i].push_back(state.Nanoseconds());
        }
    }
    std::map<std::string, double> medians;
    for (size_t i = 0; i < times.size(); ++i) {
        if (!times[i].empty()) medians[Cases[i].Name] = oskiva::bench::Median(times[i]);
    }
    return medians;
}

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
    {"decode, then GetVal x100, mixed, ASCII in UTF-8", "BM_DecodeGetVal100Ascii", "BM_CopyGetVal100Ascii", "copying the UTF-16 results"},
    {"GetVal x100, mixed, Hangul in UTF-8", "BM_GetVal100Hangul", "BM_CopyGetVal100Hangul", "copying the UTF-16 results"},
    {"GetVal, one 2 KB value", "BM_GetVal2048", "BM_CopyGetVal2048", "copying the UTF-16 results"},
    {"two objects in turn, code pages 949 and 1361", "BM_TwoCodePagesInTurn", "BM_OneCodePageInTurn", "both in 949"},
    {"new and delete one Linker", "BM_NewLinker", "BM_AllocateLinkerSize", "allocating its size"},
};

void PrintTable(const std::map<std::string, double>& medians) {
#if defined(_WIN64)
    const char* const build = "x64";
#elif defined(_WIN32)
    const char* const build = "Win32";
#else
    const char* const build = "native";
#endif
    std::printf("| path (%s) | figure | floor | floor is | ratio |\n|---|---|---|---|---|\n", build);
    for (const Row& row : Rows) {
        const auto figure = medians.find(row.Figure);
        const auto floor = medians.find(row.Floor);
        if (figure == medians.end() || floor == medians.end()) continue;
        double value = figure->second;
        if (row.LessFigure != nullptr) {
            const auto less = medians.find(row.LessFigure);
            if (less == medians.end()) continue;
            value -= less->second;
        }
        std::printf("| %s | %.0f ns | %.0f ns | %s | %.2f |\n", row.What, value, floor->second, row.FloorWhat,
                    value / floor->second);
    }
    // Each host record type beside its counterpart: SetField less a Reset
    // on both sides, and a reply decoded and every field read.
    const auto find = [&medians](const std::string& name) {
        const auto found = medians.find(name);
        return found != medians.end() ? found->second : -1.0;
    };
    const double reset = find("BM_Reset");
    for (const TypedLayout& layout : TypedLayouts) {
        const double set = find(SetFieldCase(layout.Label));
        const double setFloor = find(SetFieldCase(layout.Counterpart));
        if (set >= 0 && setFloor >= 0 && reset >= 0) {
            std::printf("| SetField x100, %s bytes (less a Reset) | %.0f ns | %.0f ns | the same on %s | %.2f |\n",
                        layout.Label, set - reset, setFloor - reset, layout.Counterpart,
                        (set - reset) / (setFloor - reset));
        }
        const double read = find(DecodeGetValCase(layout.Label));
        const double readFloor = find(DecodeGetValCase(layout.Counterpart));
        if (read >= 0 && readFloor >= 0) {
            std::printf("| decode, then GetVal x100, %s bytes | %.0f ns | %.0f ns | the same on %s | %.2f |\n",
                        layout.Label, read, readFloor, layout.Counterpart, read / readFloor);
        }
    }
    std::printf("| sizeof(Linker) | %zu bytes | 65,536 bytes | the target | %.2f |\n", sizeof(Linker),
                static_cast<double>(sizeof(Linker)) / 65536.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    PrintTable(RunCases(repetitions, argc > 2 ? argv[2] : nullptr));
    return 0;
}
