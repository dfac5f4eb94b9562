#include "Json.h"

namespace oskiva::tools {
namespace {

// The length of the valid UTF-8 sequence at text[0], or 0.
size_t Utf8Sequence(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return (code < minimum || code > 0x10FFFF || surrogate) ? 0 : length;
}

}  // namespace

void JsonWriter::BeforeValue() {
    if (AfterKey) {
        AfterKey = false;
        return;
    }
    if (!Empty.empty()) {
        if (!Empty.back()) Out += ',';
        Empty.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    Out += '{';
    Empty.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    Out += '}';
    Empty.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    Out += '[';
    Empty.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    Out += ']';
    Empty.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    String(name);
    Out += ':';
    AfterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    static const char Digits[] = "0123456789abcdef";
    BeforeValue();
    Out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8Sequence(text.substr(i));
        if (length == 0) {
            Out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            Out += '\\';
            Out += static_cast<char>(c);
        } else if (c == '\n') {
            Out += "\\n";
        } else if (c == '\t') {
            Out += "\\t";
        } else if (c == '\r') {
            Out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            Out += "\\u00";
            Out += Digits[c >> 4];
            Out += Digits[c & 15];
        } else {
            Out.append(text.data() + i, length);
        }
        i += length;
    }
    Out += '"';
    return *this;
}

JsonWriter& JsonWriter::Number(int64_t value) {
    BeforeValue();
    Out += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    Out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    Out += "null";
    return *this;
}

}  // namespace oskiva::tools
