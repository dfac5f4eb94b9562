// Splits a trace file into its records and checks that every one is whole:
// its end line names the process, object and exchange of its first line.
#pragma once

#include <fstream>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oskiva::test {

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A record is its opening line, lines that do not begin with "===", its end
// line and an empty line. Parsed by hand: a regular expression over a whole
// file recurses once a character and overflows a thread's stack.
inline std::vector<std::string> TraceRecords(const std::string& text) {
    std::vector<std::string> records;
    size_t at = 0;
    auto fail = [&](const char* why) {
        ADD_FAILURE() << why << " at offset " << at << ":\n" << text.substr(at, 400);
    };
    while (at < text.size()) {
        const size_t firstEnd = text.find('\n', at);
        if (firstEnd == std::string::npos) return fail("no whole first line"), records;
        const std::string first = text.substr(at, firstEnd - at);
        char stamp[64];
        unsigned long pid = 0, tid = 0, object = 0, number = 0;
        int used = 0;
        if (std::sscanf(first.c_str(), "=== exchange %63s pid %lu tid %lu object %lu #%lu%n", stamp, &pid, &tid,
                        &object, &number, &used) != 5 ||
            static_cast<size_t>(used) != first.size()) {
            return fail("not the first line of a record"), records;
        }
        const std::string endLine =
            "=== end pid " + std::to_string(pid) + " object " + std::to_string(object) + " #" + std::to_string(number) + ",";
        size_t line = firstEnd + 1;
        for (;;) {
            const size_t lineEnd = text.find('\n', line);
            if (lineEnd == std::string::npos) return fail("a record without its end line"), records;
            if (text.compare(line, 3, "===") == 0) {
                const std::string last = text.substr(line, lineEnd - line);
                double ms = 0;
                char unit[3] = {};
                if (last.compare(0, endLine.size(), endLine) != 0 ||
                    std::sscanf(last.c_str() + endLine.size(), " %lf %2s%n", &ms, unit, &used) != 2 ||
                    std::string(unit) != "ms" || endLine.size() + static_cast<size_t>(used) != last.size() ||
                    text.compare(lineEnd + 1, 1, "\n") != 0) {
                    return fail("a record whose end line does not match"), records;
                }
                records.push_back(text.substr(at, lineEnd + 2 - at));
                at = lineEnd + 2;
                break;
            }
            line = lineEnd + 1;
        }
    }
    return records;
}

}  // namespace oskiva::test
