// JSON documents of the tools: nlohmann's, with keys kept in the order they
// are set, so that every output shows its keys in the documented order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace oskiva::tools {

using Json = nlohmann::ordered_json;

// One line, no blanks; texts are UTF-8, and a byte that is not part of valid
// UTF-8 becomes U+FFFD.
std::string JsonText(const Json& document);

}  // namespace oskiva::tools
