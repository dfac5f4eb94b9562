// Cuts a reply into values by a field list, the request's or a reply layout
// of its own: each field exactly VarLen bytes, in declaration order, numbers
// turned into decimal text.
#pragma once

#include <cstdint>

#include "FieldTable.h"

namespace oskiva {

// Fills response from the replyLength bytes of reply and returns the bytes
// the fields take (at most INT32_MAX), or returns a negative layout code after replacing errText
// (ErrTextSize bytes) with its message. Numeric fields of 2, 4 and 8 bytes
// are read most significant byte first when networkOrder is set.
// At most MaxMessageBytes of the reply are read. Fields beyond its end read
// empty ("char") or as zeros (numeric); with shortIsData, a reply that may
// be shorter than its layout, a numeric field cut by the end reads empty too.
int32_t DecodeResponse(const FieldTable& layout, bool networkOrder, const uint8_t* reply, int32_t replyLength,
                       DecodedValues& response, char* errText, bool shortIsData = false) noexcept;

// The code DecodeResponse would refuse one of the first count rows of
// layout with (or ExceedVariablesField for a field the full table refused),
// found before anything is received: 0, or the code with its message in
// errText and the row in refusedRow (Count for the full table's refusal).
int32_t CheckLayout(const FieldTable& layout, int32_t count, char* errText, int32_t& refusedRow) noexcept;

}  // namespace oskiva
