// Splits a trace file into its records and checks that every one is whole:
// its end line names the process, object and exchange of its first line.
#pragma once

#include <fstream>
#include <regex>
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

inline std::vector<std::string> TraceRecords(const std::string& text) {
    std::vector<std::string> records;
    const std::regex whole(
        "=== exchange \\S+ pid (\\d+) tid \\d+ object (\\d+) #(\\d+)\n(?:(?!===)[^\n]*\n)*"
        "=== end pid \\1 object \\2 #\\3, +[0-9.]+ ms\n\n");
    auto at = text.cbegin();
    std::smatch match;
    while (at != text.cend()) {
        if (!std::regex_search(at, text.cend(), match, whole, std::regex_constants::match_continuous)) {
            ADD_FAILURE() << "not a whole record at offset " << (at - text.cbegin()) << ":\n"
                          << std::string(at, text.cend()).substr(0, 400);
            break;
        }
        records.push_back(match.str());
        at = match[0].second;
    }
    return records;
}

}  // namespace oskiva::test
