/*
 * Serializes JSON documents compactly.
 */
#include "Json.h"

namespace oskiva::tools {

// The default strict handler would throw on invalid UTF-8.
std::string JsonText(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace oskiva::tools
