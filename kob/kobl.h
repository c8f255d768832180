// KOBL: the linker job. Turns an ordered list of files into one KOB archive, with an
// optional C header of file identifiers and a one-line log. The caller starts the job and
// then calls KOBL_ExecServer periodically; each call copies at most one 64 MB chunk.
// One job exists at a time. Messages go to standard output. Single-threaded: every call
// comes from the thread that owns the job (the application's timer or loop).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/qel_export.h"

namespace qel {
struct PlatOutFile;
}

enum {
  KOBL_STAT_STOP = 0,
  KOBL_STAT_START = 1,
  KOBL_STAT_EXEC = 2,
  KOBL_STAT_END = 3,
  KOBL_STAT_ERROR = 4,
};

// Output flags of a job.
inline constexpr uint32_t KOBL_OUT_HEADER = 1u;
inline constexpr uint32_t KOBL_OUT_LOG = 2u;

// Header naming modes: how much of each path is left out of its identifier.
enum {
  KOBL_NAMING_ONLY_FILENAME = 0,
  KOBL_NAMING_CUT_OVERLAP = 1,
  KOBL_NAMING_FULL_PATH = 2,
};

inline constexpr uint32_t KOBL_COPY_CHUNK_SIZE = 64u * 1024u * 1024u;
inline constexpr size_t KOBL_MAX_NAME = 260;  // archive name including its terminator
inline constexpr size_t KOBL_MAX_PATH = 259;  // characters of an input path
// What the application hands over: room for the job and a header table of 65535 slots.
inline constexpr size_t KOBL_WORK_SIZE = 1573732;

// One element of the input list. The list is sorted by slot index, each index once; the
// job may shorten a path by a trailing control character.
struct KoblFileEntry {
  uint32_t slotIndex;
  uint32_t idSkip;  // leading characters of the path left out of its identifier text
  char* path;
};

// The job object; it lives at the start of the caller's work area, the header table behind
// it. The caller reads the progress fields (numFiles, currentOrdinal, copiedBytes,
// fileLengthInBytes) and ioErrorCount directly.
struct KoblHandle {
  uint32_t inUse;
  int32_t state;
  uint32_t outputFlags;
  uint32_t alignment;
  uint32_t numFiles;
  uint32_t numSlots;
  uint32_t currentOrdinal;
  uint64_t writePos;  // where the current inside file begins in the archive
  uint64_t copiedBytes;
  uint64_t fileLengthInBytes;
  uint32_t headerLength;
  uint32_t nameTableLength;
  char archiveName[KOBL_MAX_NAME];
  char baseName[KOBL_MAX_NAME];
  const char* headerName;
  const char* logName;
  const char* prefix;
  int inputFd;
  int archiveFd;                 // the archive's temporary file while the job writes it
  qel::PlatOutFile* headerFile;  // outputs being written (null when off or done)
  qel::PlatOutFile* logFile;
  KoblFileEntry* fileList;
  uint32_t chunkSize;
  uint8_t* headerTable;
  uint8_t* copyBuffer;
  // Beyond the classic fields: capacity of the header table, the names actually opened,
  // and a count of read/write faults the job went on after.
  uint32_t maxSlots;
  uint32_t ioErrorCount;
  qel::PlatOutFile* archiveOut;
  bool copyRangeFailed;
  char archiveFileName[KOBL_MAX_NAME + 8];
  char headerFileName[KOBL_MAX_NAME + 8];
  char logFileName[KOBL_MAX_NAME + 8];
  uint64_t writeBackFrom;  // the archive's bytes before it are on their way to the disk
  const char* idName;      // what the header's count macro and opening comment name; null: the archive
  // The job's first file fault, for a front end's own message: the file it concerns (one
  // of the names above or an input's path; null while none) and the system's reason
  // (errno; 0 when the job itself refused the file).
  const char* faultFile;
  int faultError;
};

// Work area for a job whose archive has at most maxSlots slots.
QEL_API size_t KOBL_CalcWorkSize(uint32_t maxSlots);

// Counted start; the first clears the current-job slot. Returns 1.
QEL_API int KOBL_Init();
// Counted end; the last clears the current-job slot.
QEL_API void KOBL_Finish();

// The job object at the start of work, or null when a job exists already, the name is
// empty or longer than 259 characters, or the work area is too small or misaligned.
// When the 64 MB copy buffer cannot be obtained the job is returned in KOBL_STAT_ERROR.
QEL_API KoblHandle* KOBL_Create(const char* archiveName, void* work, size_t workSizeInBytes);
// Closes the files of the current job, clears the slot and gives the copy buffer back.
QEL_API void KOBL_Destroy(KoblHandle* job);

// Setters return 0, or -1 for a job that is not the current one or a value out of range.
QEL_API int KOBL_SetFileList(KoblHandle* job, KoblFileEntry* list, uint32_t count);
QEL_API int KOBL_SetNumSlots(KoblHandle* job, uint32_t numSlots);
QEL_API int KOBL_SetAlignment(KoblHandle* job, uint32_t bytes);
QEL_API int KOBL_SetPrefix(KoblHandle* job, const char* prefix);
// The name the identifier header's count macro is made from and its opening comment shows
// (the caller keeps the text). Without it both use the archive's name as given, so a build
// that passes absolute paths gets a macro that changes with its folder. Null or "" clears it.
QEL_API int KOBL_SetIdName(KoblHandle* job, const char* name);
// A name sets the file's name; null switches that output off.
QEL_API int KOBL_SetHeaderName(KoblHandle* job, const char* name);
QEL_API int KOBL_SetLogName(KoblHandle* job, const char* name);

// Closes open files (a restart discards the incomplete outputs) and sets KOBL_STAT_START.
QEL_API int KOBL_Start(KoblHandle* job);
// Closes every file of the job. The outputs replace the previous archive, header and log
// only when the job reaches KOBL_STAT_END without read or write faults (ioErrorCount 0);
// otherwise (a failure, a cancel) the previous files stay exactly as they were.
QEL_API void KOBL_Close(KoblHandle* job);
// State of the job, or -1 for a job that is not the current one.
QEL_API int KOBL_GetStat(const KoblHandle* job);
// One bounded step of the current job.
QEL_API void KOBL_ExecServer();

// Identifier of a text: letters in upper case, digits and '_' kept, every other byte '_',
// a leading '_' before a digit, "_" for an empty text, and "ID" before a text that would
// give a name reserved to C ("__FILE__" -> "ID__FILE__", "_a" -> "ID_A"). Returns the length, or 0 when out
// (of outSize bytes) is too small.
QEL_API size_t KOBL_MakeIdentifier(const char* text, char* out, size_t outSize);
// Sets the identifier skip of every element from the header naming mode; cut-overlap
// leaves out the characters all paths share at their start. Within one header a repeated
// identifier gets "_<slot>" added.
QEL_API void KOBL_SetSkips(KoblFileEntry* list, uint32_t count, int namingMode);

// The last message the job printed, without its line end ("" before any); valid until the
// next message. The command-line tool repeats it on standard error.
inline constexpr size_t KOBL_MAX_MESSAGE = 640;
QEL_API const char* KOBL_GetLastMessage();

// Tests replace where the copy buffer comes from; null functions restore the default.
// Both run on the thread of the link job, with no lock held.
using KoblBufferObtain = void* (*)(size_t sizeInBytes);
using KoblBufferRelease = void (*)(void* buffer, size_t sizeInBytes);
QEL_API void KOBL_SetBufferSource(KoblBufferObtain obtain, KoblBufferRelease release);
