// A small writer of one JSON document: objects, arrays, strings, integers,
// booleans and null, with commas and escaping done for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oskiva::tools {

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    // UTF-8; a byte that is not part of valid UTF-8 becomes U+FFFD.
    JsonWriter& String(std::string_view text);
    JsonWriter& Number(int64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    const std::string& Text() const { return Out; }

private:
    void BeforeValue();
    std::string Out;
    std::vector<bool> Empty;  // per open object or array: nothing in it yet
    bool AfterKey = false;
};

}  // namespace oskiva::tools
