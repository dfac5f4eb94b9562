// Turns the declared fields into the request message: each field exactly
// VarLen bytes, in declaration order, with nothing before, between or after.
#pragma once

#include <cstdint>

#include "FieldTable.h"

namespace oskiva {

// Writes the message into buffer and returns its length, or returns a
// negative layout code after replacing errText (ErrTextSize bytes) with its
// message; refusedRow, when given, is then the row refused (Count for a
// field refused by the full table), else -1. networkOrder puts numeric
// fields of 2, 4 and 8 bytes most significant byte first. A capacity above
// MaxMessageBytes + 1 counts as MaxMessageBytes + 1. The table's request
// image is turned into the byte order asked for, hence not const.
int32_t EncodeRequest(FieldTable& fields, bool networkOrder, uint8_t* buffer, int32_t capacity, char* errText,
                      int32_t* refusedRow = nullptr) noexcept;

}  // namespace oskiva
