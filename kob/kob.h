// KOB archive layout: a little-endian header of (offset, length) entries, inside files on
// aligned boundaries, and a table of 48-byte name records at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/qel_export.h"

// Slots are numbered 0..65534, so an archive holds at most 65535 of them.
inline constexpr uint32_t KOB_MAX_SLOTS = 65535;
inline constexpr uint32_t KOB_DEFAULT_ALIGNMENT = 2048;
inline constexpr uint32_t KOB_NAME_RECORD_SIZE = 48;
inline constexpr uint32_t KOB_NAME_FIELD_SIZE = 32;
// Every offset and length in the archive is a 32-bit field.
inline constexpr uint64_t KOB_MAX_OFFSET = 0xFFFFFFFFull;

// Header: "KOB\0", N, N entries of (offset, length), then the name table's (offset, length).
struct KobHeader {
  char magic[4];
  uint32_t numSlots;
};

struct KobEntry {
  uint32_t offset;
  uint32_t lengthInBytes;
};

struct KobNameRecord {
  char name[KOB_NAME_FIELD_SIZE];  // not terminated when the name has 32 bytes or more
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t headerWord;  // a word of the entry table, see KOB_NameRecordHeaderWord
};

// Size of the header for n slots: 8 bytes per entry plus magic, count and name-table locator.
constexpr uint64_t KOB_HeaderSize(uint32_t numSlots) { return 8ull * numSlots + 16; }

// Smallest multiple of alignment not below x; alignment 0 means no padding at all.
constexpr uint64_t KOB_Align(uint64_t x, uint32_t alignment) {
  return alignment == 0 ? x : (x + alignment - 1) / alignment * alignment;
}

// The file's own name: the part behind the last '\' or '/'.
QEL_API const char* KOB_FileNamePart(const char* path);

// Date fields of a name record from a local time, in DOS resolution (even seconds).
// Years outside 1980..2107 (what the DOS form can hold) give all zeros.
QEL_API void KOB_DosTimeFromLocal(const std::tm& local, KobNameRecord* record);

// Fills the record's date from the file's last-write time; zeros when it cannot be read.
QEL_API void KOB_StampFileTime(const char* path, KobNameRecord* record);

// The record of a used slot repeats the header's 32-bit word at offset 4 * (k + 1), where k
// counts the used slots below it.
QEL_API uint32_t KOB_NameRecordHeaderWord(const uint8_t* header, uint32_t usedSlotsBelow);

// Byte form of a record (48 bytes) and back.
QEL_API void KOB_StoreNameRecord(uint8_t* out, const KobNameRecord& record);
QEL_API KobNameRecord KOB_LoadNameRecord(const uint8_t* in);

// Entry i of a header table and the header's fixed fields.
QEL_API KobEntry KOB_LoadEntry(const uint8_t* header, uint32_t index);
QEL_API void KOB_StoreEntry(uint8_t* header, uint32_t index, KobEntry entry);
