// The marks of a VOK stream's records. Every record (the header, the end record) begins
// with a big-endian 16-bit code whose top bit is set, followed by a big-endian 16-bit
// count of the bytes after these four. A frame's first byte (its scale word) never has
// the top bit set, so the first byte of what comes next tells a frame from a record.
// A VEM stream begins with the same header code.
#pragma once

#include <cstdint>

#include "platform/endian.h"

namespace qel::vok {

inline constexpr uint8_t kRecordMark = 0x80;  // top bit of a record's first byte
inline constexpr uint16_t kHeaderCode = 0x8000;
inline constexpr uint16_t kEndCode = 0x8001;
inline constexpr int32_t kRecordHeadBytes = 4;  // code and length

// The byte begins a record, not a frame.
constexpr bool IsRecordStart(uint8_t first) { return (first & kRecordMark) != 0; }
// p holds at least two bytes: the header's code (0x80 0x00), the end record's (0x80 0x01).
constexpr bool IsHeaderMark(const uint8_t* p) { return p[0] == 0x80 && p[1] == 0x00; }
constexpr bool IsEndMark(const uint8_t* p) { return p[0] == 0x80 && p[1] == 0x01; }
// The first n bytes present (fewer than two allowed) agree with the end record's code.
constexpr bool EndMarkSoFar(const uint8_t* p, int32_t n) { return n <= 0 || (p[0] == 0x80 && (n < 2 || p[1] == 0x01)); }
// Bytes of the whole record whose four head bytes are at p.
inline int32_t RecordBytes(const uint8_t* p) { return LoadBe16(p + 2) + kRecordHeadBytes; }

}  // namespace qel::vok
