/*
 * Converts KOB name records and entry-table slots to and from little-endian bytes, and dates a
 * record from its file's last write. The linker stores an entry as each input's copy finishes and
 * builds the name records afterwards, because each record's header word is read back from that
 * table. No function checks bounds, so callers must supply large enough buffers.
 */
#include "kob/kob.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/endian.h"
#include "platform/file.h"

const char* KOB_FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    // A path that ends in a separator gives an empty name, not null.
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

void KOB_DosTimeFromLocal(const std::tm& local, KobNameRecord* record) {
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) {
    record->year = record->month = record->day = 0;
    record->hour = record->minute = record->second = 0;
    return;
  }
  record->year = static_cast<uint16_t>(year);
  record->month = static_cast<uint16_t>(local.tm_mon + 1);
  record->day = static_cast<uint16_t>(local.tm_mday);
  record->hour = static_cast<uint16_t>(local.tm_hour);
  record->minute = static_cast<uint16_t>(local.tm_min);
  // Two-second resolution; a leap second still has to fit the 0..58 range.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  // Clearing the low bit rounds down to even: 37 becomes 36, 59 becomes 58.
  record->second = static_cast<uint16_t>(second & ~1);
}

void KOB_StampFileTime(const char* path, KobNameRecord* record) {
  qel::PlatFileInfo info;
  std::tm local{};
  if (!qel::PlatFileStat(path, &info) || !qel::PlatLocalTime(info.modifiedSeconds, &local)) {
    std::tm none{};
    none.tm_year = -1900;  // year 0: outside the DOS range, so all fields become 0
    KOB_DosTimeFromLocal(none, record);
    return;
  }
  KOB_DosTimeFromLocal(local, record);
}

uint32_t KOB_NameRecordHeaderWord(const uint8_t* header, uint32_t usedSlotsBelow) {
  // With no used slots below, this is the slot count at byte 4; with one, entry 0's offset at byte
  // 8.
  return qel::LoadLe32(header + 4ull * (usedSlotsBelow + 1));
}

void KOB_StoreNameRecord(uint8_t* out, const KobNameRecord& record) {
  std::memcpy(out, record.name, KOB_NAME_FIELD_SIZE);
  qel::StoreLe16(out + 32, record.year);
  qel::StoreLe16(out + 34, record.month);
  qel::StoreLe16(out + 36, record.day);
  qel::StoreLe16(out + 38, record.hour);
  qel::StoreLe16(out + 40, record.minute);
  qel::StoreLe16(out + 42, record.second);
  qel::StoreLe32(out + 44, record.headerWord);
}

KobNameRecord KOB_LoadNameRecord(const uint8_t* in) {
  KobNameRecord record{};
  // A name of 32 bytes arrives without a terminator, so readers must bound it by the field size.
  std::memcpy(record.name, in, KOB_NAME_FIELD_SIZE);
  record.year = qel::LoadLe16(in + 32);
  record.month = qel::LoadLe16(in + 34);
  record.day = qel::LoadLe16(in + 36);
  record.hour = qel::LoadLe16(in + 38);
  record.minute = qel::LoadLe16(in + 40);
  record.second = qel::LoadLe16(in + 42);
  record.headerWord = qel::LoadLe32(in + 44);
  return record;
}

KobEntry KOB_LoadEntry(const uint8_t* header, uint32_t index) {
  // Index 2 lies at byte 24; an index equal to the slot count reaches the name table's locator.
  const uint8_t* at = header + 8 + 8ull * index;
  return KobEntry{qel::LoadLe32(at), qel::LoadLe32(at + 4)};
}

void KOB_StoreEntry(uint8_t* header, uint32_t index, KobEntry entry) {
  uint8_t* at = header + 8 + 8ull * index;
  qel::StoreLe32(at, entry.offset);
  qel::StoreLe32(at + 4, entry.lengthInBytes);
}
