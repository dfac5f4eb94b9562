// What the benchmarks share: a clock, the median of blocks, and under Wine the count
// of the calling thread's requests to the Wine server.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace oskiva::bench {

// Microseconds on a steady clock.
inline double Now() {
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Under Wine every request of a thread to the Wine server is one write to
// the server's pipe, which Linux counts in the thread's syscw; a socket call
// that needs the server, or a wait, makes one or more of them. -1 where
// there is no such count (natively, or on Windows itself).
inline long long ThreadServerRequests() {
#if defined(_WIN32)
    std::FILE* file = std::fopen("Z:\\proc\\thread-self\\io", "rb");
    if (file == nullptr) return -1;
    char text[512];
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = 0;
    const char* field = std::strstr(text, "syscw:");
    return field != nullptr ? std::atoll(field + 6) : -1;
#else
    return -1;
#endif
}

// Server requests per call of exchange (run count times), less those of
// reading the count itself; -1 without a count.
template <typename Exchange>
double ServerRequestsPer(Exchange&& exchange, int count) {
    const long long first = ThreadServerRequests();
    if (first < 0) return -1;
    const long long reading = ThreadServerRequests() - first;
    const long long start = ThreadServerRequests();
    for (int i = 0; i < count; ++i) exchange();
    return static_cast<double>(ThreadServerRequests() - start - reading) / count;
}

}  // namespace oskiva::bench
