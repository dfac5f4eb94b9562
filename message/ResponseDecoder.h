// Cuts a reply into values by the request's field list: each field exactly
// VarLen bytes, in declaration order, numbers turned into decimal text.
#pragma once

#include <cstdint>

#include "FieldTable.h"

namespace oskiva {

// Fills response from the replyLength bytes of reply and returns the bytes
// the fields take, or returns a negative layout code after replacing errText
// (ErrTextSize bytes) with its message. Numeric fields of 2, 4 and 8 bytes
// are read most significant byte first when networkOrder is set.
// At most MaxMessageBytes of the reply are read.
int32_t DecodeResponse(const FieldTable& request, bool networkOrder, const uint8_t* reply, int32_t replyLength,
                       DecodedValues& response, char* errText) noexcept;

}  // namespace oskiva
