#include "kob/kobl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "kob/kob.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "platform/outfile.h"
#include "platform/pages.h"

namespace {

enum MessageId {
  kMsgArchiveOpen,
  kMsgHeaderOpen,
  kMsgLogOpen,
  kMsgInputOpen,
  kMsgReadError,
  kMsgWriteData,
  kMsgSeekHeader,
  kMsgWriteHeader,
  kMsgSeekNames,
  kMsgWriteNames,
  kMsgWritePad,
  kMsgNoMemory,
  kMsgArchiveTooLarge,
  kMsgInputTooLarge,
  kMsgBadList,
  kMsgHeaderFileWrite,
  kMsgLogFileWrite,
  kMsgOutputIsInput,
  kMsgOutputNotRegular,
};

// Every text the job prints, verbatim; arguments are data, never formats.
constexpr const char* kMessages[] = {
    "file open failed[0]. %s\n",
    "file open failed[1]. %s\n",
    "file open failed[2]. %s\n",
    "File open failed[3]. \"%s\"\n",
    "read error in kls file.\n",
    "write error in kob file.[1]\n",
    "seek error[0]. ret = %d\n",
    "write error[0]. ret = %d\n",
    "seek error[1]. ret = %d\n",
    "write error in kob file[2]. ret = %d\n",
    "write error in kob file[3]. ret = %d\n",
    "not enough memory.[5]\r\n",
    "archive too large: offsets would pass 4 GB (32 bits). %s\n",
    "File too large for the archive: offsets would pass 4 GB (32 bits). \"%s\"\n",
    "file list does not match the slot count.\n",
    "write error in header file. %s\n",
    "write error in log file. %s\n",
    "output is one of the input files. \"%s\"\n",
    "%s is not a regular file\n",
};

// The last line printed, kept for a front end that repeats the reason elsewhere.
char g_lastMessage[KOBL_MAX_MESSAGE];

template <typename... Args>
void Print(MessageId id, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    std::fputs(kMessages[id], stdout);
    std::snprintf(g_lastMessage, sizeof g_lastMessage, "%s", kMessages[id]);
  } else {
    std::printf(kMessages[id], args...);
    std::snprintf(g_lastMessage, sizeof g_lastMessage, kMessages[id], args...);
  }
  std::fflush(stdout);
  size_t len = std::strlen(g_lastMessage);
  while (len > 0 && (g_lastMessage[len - 1] == '\n' || g_lastMessage[len - 1] == '\r')) g_lastMessage[--len] = '\0';
}

// Keeps the first fault's file and reason; `error` is errno taken right after the failed
// call, before any printing.
void NoteFault(KoblHandle* job, const char* file, int error) {
  if (job->faultFile != nullptr) return;
  job->faultFile = file;
  job->faultError = error;
}

constexpr size_t kZeroBlockSize = 65536;
constexpr uint8_t kZeroBlock[kZeroBlockSize] = {};

int g_useCount = 0;
KoblHandle* g_current = nullptr;

KoblBufferObtain g_obtain = qel::PlatPagesObtain;
KoblBufferRelease g_release = qel::PlatPagesRelease;

bool IsCurrent(const KoblHandle* job) { return job != nullptr && job == g_current && job->inUse == 1; }

// A trailing control character (a line feed from a list file, say) is not part of a name.
// Compared unsigned, so bytes 0x80..0xFF stay.
void StripTrailingControl(char* text) {
  const size_t len = std::strlen(text);
  if (len > 0 && static_cast<unsigned char>(text[len - 1]) < 0x20) text[len - 1] = '\0';
}

// Whether the file-name part (behind the last separator) has a '.', and where it is.
const char* FirstDotOfName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return std::strchr(name, '.');
}

void CopyBounded(char* out, size_t outSize, const char* text, size_t len) {
  len = std::min(len, outSize - 1);
  std::memcpy(out, text, len);
  out[len] = '\0';
}

void JoinName(char* out, size_t outSize, const char* base, const char* extension) {
  std::snprintf(out, outSize, "%s%s", base, extension);
}

// ---- text output of the identifier header and the log: lines end in CR LF ----

// Appends text with every "\n" as CR LF; in comment text "*/" is written as "* /" and "/*"
// as "/ *", so the text can neither end the comment early nor open one inside it (a
// warning under -Wall).
void PutConverted(qel::PlatOutFile* file, const char* text, bool comment) {
  char piece[512];
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (n + 3 > sizeof piece) {
      qel::PlatOutFileAppend(file, piece, static_cast<int64_t>(n));
      n = 0;
    }
    if (*p == '\n') piece[n++] = '\r';
    piece[n++] = *p;
    if (comment && ((*p == '*' && p[1] == '/') || (*p == '/' && p[1] == '*'))) piece[n++] = ' ';
  }
  qel::PlatOutFileAppend(file, piece, static_cast<int64_t>(n));
}

void PutText(qel::PlatOutFile* file, const char* text) { PutConverted(file, text, false); }
void PutCommentText(qel::PlatOutFile* file, const char* text) { PutConverted(file, text, true); }

void PutNumber(qel::PlatOutFile* file, uint64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  PutText(file, digits);
}

constexpr size_t kMaxIdText = 256 + KOBL_MAX_PATH + 1;
constexpr char kReservedLead[] = "ID";  // put before an identifier that would be reserved
constexpr size_t kMaxIdentifier = kMaxIdText + sizeof kReservedLead;

// The prefix followed by the path without its first skip characters.
void IdentifierText(const KoblHandle* job, const KoblFileEntry& entry, char* out) {
  const char* prefix = job->prefix != nullptr ? job->prefix : "";
  const size_t pathLen = std::strlen(entry.path);
  const char* rest = entry.path + std::min<size_t>(entry.idSkip, pathLen);
  std::snprintf(out, kMaxIdText, "%s%s", prefix, rest);
}

// Identifiers the header of the current job defines. Two paths can give one identifier
// ("a-b" and "a_b", one name in two folders); a later one gets "_<slot>" added, so adding
// a file elsewhere never renames a macro that game code already uses.
std::unordered_set<std::string> g_usedIdentifiers;

std::string UniqueIdentifier(const char* identifier, uint32_t slot) {
  std::string name = identifier;
  while (!g_usedIdentifiers.insert(name).second) name += "_" + std::to_string(slot);
  return name;
}

std::string NumFilesIdentifier(const KoblHandle* job) {
  char identifier[KOBL_MAX_NAME + 16];
  KOBL_MakeIdentifier(job->idName != nullptr ? job->idName : job->archiveName, identifier, sizeof identifier);
  return std::string(identifier) + "_NUM_FILES";
}

void WriteIdentifierLine(KoblHandle* job, const KoblFileEntry& entry) {
  char text[kMaxIdText];
  char identifier[kMaxIdentifier];
  IdentifierText(job, entry, text);
  KOBL_MakeIdentifier(text, identifier, sizeof identifier);
  qel::PlatOutFile* f = job->headerFile;
  PutText(f, "#define ");
  PutText(f, UniqueIdentifier(identifier, entry.slotIndex).c_str());
  PutText(f, "\t(");
  PutNumber(f, entry.slotIndex);
  PutText(f, ") \t/* ");
  PutCommentText(f, text);
  PutText(f, " */\n");
}

void WriteHeaderOpening(KoblHandle* job) {
  g_usedIdentifiers.clear();
  g_usedIdentifiers.insert(NumFilesIdentifier(job));  // written last, but taken first
  qel::PlatOutFile* f = job->headerFile;
  PutText(f, "/*\n *\t'");
  PutCommentText(f, job->idName != nullptr ? job->idName : job->archiveFileName);
  PutText(f, "' FILE ID Header\n */\n\n");
}

void WriteHeaderClosing(KoblHandle* job) {
  g_usedIdentifiers.clear();
  qel::PlatOutFile* f = job->headerFile;
  PutText(f, "\n/* number of inside files */\n#define ");
  PutText(f, NumFilesIdentifier(job).c_str());
  PutText(f, "\t(");
  PutNumber(f, job->numSlots);
  PutText(f,
          ")\n/*\n * It uses for calculation macros, such as \"size of KOB partition \n"
          " * information\".\n"
          " * qel_vokf.h : VOKF_CALC_PTINFO_SIZE or VOKF_CALC_PTINFO_FMGL_SIZE\n */\n");
}

void WriteLogLine(KoblHandle* job) {
  qel::PlatOutFile* f = job->logFile;
  PutText(f, job->archiveFileName);
  PutText(f, " 0 ");
  PutNumber(f, job->writePos);  // the archive's length so far: where the name table starts
  PutText(f, "\n");
}

// ---- files ----

// Every output is written to a temporary file beside it and replaces the previous one only
// when the whole job succeeded; until then (a failure, a cancel, a kill) the previous
// archive, header and log stay exactly as they were.
void AbandonOutputs(KoblHandle* job) {
  qel::PlatOutFileAbandon(job->headerFile);
  qel::PlatOutFileAbandon(job->logFile);
  qel::PlatOutFileAbandon(job->archiveOut);
  job->headerFile = nullptr;
  job->logFile = nullptr;
  job->archiveOut = nullptr;
  job->archiveFd = -1;
}

// The three files cannot be replaced together. The header goes first, then the log, the
// archive last: a complete new archive always comes with its new header. WATCHOUT: a kill
// between the renames leaves a new header (and log) beside the previous archive until the
// next link; every file itself is always whole.
void CommitOutputs(KoblHandle* job) {
  // Each commit releases its output, whatever it gives.
  if (job->headerFile != nullptr) {
    const bool ok = qel::PlatOutFileCommit(job->headerFile);
    job->headerFile = nullptr;
    if (!ok) {
      NoteFault(job, job->headerFileName, errno);
      Print(kMsgHeaderFileWrite, job->headerFileName);
      ++job->ioErrorCount;
    }
  }
  if (job->ioErrorCount == 0 && job->logFile != nullptr) {
    const bool ok = qel::PlatOutFileCommit(job->logFile);
    job->logFile = nullptr;
    if (!ok) {
      NoteFault(job, job->logFileName, errno);
      Print(kMsgLogFileWrite, job->logFileName);
      ++job->ioErrorCount;
    }
  }
  if (job->ioErrorCount == 0) {
    const bool ok = qel::PlatOutFileCommit(job->archiveOut);
    job->archiveOut = nullptr;
    job->archiveFd = -1;
    if (!ok) {
      NoteFault(job, job->archiveFileName, errno);
      Print(kMsgWriteData);
      ++job->ioErrorCount;
    }
  }
  AbandonOutputs(job);  // what a failed commit before it left uncommitted
}

// Closes the input and abandons outputs not committed.
void CloseFiles(KoblHandle* job) {
  if (job->inputFd >= 0) {
    qel::PlatFileClose(job->inputFd);
    job->inputFd = -1;
  }
  AbandonOutputs(job);
}

void Fail(KoblHandle* job) {
  job->state = KOBL_STAT_ERROR;
  CloseFiles(job);
}

// Writes all of data at pos; gives the count written before a fault.
uint64_t WriteAt(int fd, const uint8_t* data, uint64_t size, uint64_t pos) {
  uint64_t done = 0;
  while (done < size) {
    const int64_t n = qel::PlatFileWriteSomeAt(fd, data + done, static_cast<int64_t>(size - done),
                                               static_cast<int64_t>(pos + done));
    if (n <= 0) {
      if (n == 0) errno = EIO;
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  return done;
}

// Zero bytes from pos up to the next multiple of the alignment; gives the aligned end.
uint64_t WritePadding(KoblHandle* job, uint64_t pos) {
  const uint64_t end = KOB_Align(pos, job->alignment);
  while (pos < end) {
    const uint64_t piece = std::min<uint64_t>(end - pos, kZeroBlockSize);
    const uint64_t written = WriteAt(job->archiveFd, kZeroBlock, piece, pos);
    if (written < piece) {
      NoteFault(job, job->archiveFileName, errno);
      Print(kMsgWritePad, static_cast<int>(written));
      ++job->ioErrorCount;
      break;
    }
    pos += piece;
  }
  return end;
}

// ---- start: check the list and sizes, open the outputs ----

bool ListMatchesSlots(const KoblHandle* job) {
  if (job->fileList == nullptr || job->numFiles == 0 || job->numSlots == 0) return false;
  if (job->numSlots > job->maxSlots) return false;
  for (uint32_t i = 0; i < job->numFiles; ++i) {
    const KoblFileEntry& e = job->fileList[i];
    if (e.path == nullptr || e.slotIndex >= job->numSlots) return false;
    if (i > 0 && e.slotIndex <= job->fileList[i - 1].slotIndex) return false;
  }
  return job->fileList[job->numFiles - 1].slotIndex + 1 == job->numSlots;
}

uint64_t InputSize(const char* path) {
  char name[KOBL_MAX_PATH + 2];
  CopyBounded(name, sizeof name, path, std::strlen(path));
  StripTrailingControl(name);
  qel::PlatFileInfo info;
  if (!qel::PlatFileStat(name, &info) || !info.isRegular) return 0;
  return static_cast<uint64_t>(info.sizeInBytes);
}

uint64_t NameTableEnd(const KoblHandle* job, uint64_t nameTablePos) {
  return KOB_Align(nameTablePos + uint64_t{KOB_NAME_RECORD_SIZE} * job->numSlots, job->alignment);
}

// Every offset and length of the archive must fit its 32-bit field; checked from the
// inputs' sizes before anything is written.
bool LayoutFits32Bits(const KoblHandle* job) {
  uint64_t pos = KOB_Align(KOB_HeaderSize(job->numSlots), job->alignment);
  for (uint32_t i = 0; i < job->numFiles; ++i) {
    const uint64_t size = InputSize(job->fileList[i].path);
    if (pos + size > KOB_MAX_OFFSET) return false;
    pos = KOB_Align(pos + size, job->alignment);
  }
  return NameTableEnd(job, pos) <= KOB_MAX_OFFSET;
}

void SetOutputNames(KoblHandle* job) {
  if (job->headerName != nullptr) {
    CopyBounded(job->headerFileName, sizeof job->headerFileName, job->headerName, std::strlen(job->headerName));
  } else {
    JoinName(job->headerFileName, sizeof job->headerFileName, job->baseName, ".h");
  }
  if (job->logName != nullptr) {
    CopyBounded(job->logFileName, sizeof job->logFileName, job->logName, std::strlen(job->logName));
  } else {
    JoinName(job->logFileName, sizeof job->logFileName, job->baseName, ".klg");
  }
}

// The outputs the job writes: the archive, then the header and the log when asked for.
struct Outputs {
  const char* names[3];
};
Outputs OutputNames(const KoblHandle* job) {
  Outputs o{{job->archiveFileName, nullptr, nullptr}};
  if (job->outputFlags & KOBL_OUT_HEADER) o.names[1] = job->headerFileName;
  if (job->outputFlags & KOBL_OUT_LOG) o.names[2] = job->logFileName;
  return o;
}

// A device, a FIFO or a folder at an output's name is never replaced: the name, or null.
const char* OutputNotRegular(const KoblHandle* job) {
  for (const char* output : OutputNames(job).names) {
    if (output != nullptr && qel::PlatOutFileCheck(output) == qel::PlatOutRefusal::kNotRegular) return output;
  }
  return nullptr;
}

// An output that is one of the inputs (by any name or link) would replace a file the job
// still has to read: the output's name, or null when none is.
const char* OutputNamingAnInput(const KoblHandle* job) {
  for (const char* output : OutputNames(job).names) {
    if (output == nullptr) continue;
    for (uint32_t i = 0; i < job->numFiles; ++i) {
      if (qel::PlatSameFile(output, job->fileList[i].path)) return output;
    }
  }
  return nullptr;
}

void StepStart(KoblHandle* job) {
  if (job->copyBuffer == nullptr) {  // reported when the job was created
    job->state = KOBL_STAT_ERROR;
    return;
  }
  if (!ListMatchesSlots(job)) {
    Print(kMsgBadList);
    job->state = KOBL_STAT_ERROR;
    return;
  }
  if (!LayoutFits32Bits(job)) {
    NoteFault(job, job->archiveFileName, EFBIG);
    Print(kMsgArchiveTooLarge, job->archiveFileName);
    job->state = KOBL_STAT_ERROR;
    return;
  }

  SetOutputNames(job);
  if (const char* odd = OutputNotRegular(job)) {
    NoteFault(job, odd, 0);
    Print(kMsgOutputNotRegular, odd);
    job->state = KOBL_STAT_ERROR;
    return;
  }
  if (const char* clash = OutputNamingAnInput(job)) {
    NoteFault(job, clash, 0);
    Print(kMsgOutputIsInput, clash);
    job->state = KOBL_STAT_ERROR;
    return;
  }

  job->archiveOut = qel::PlatOutFileBegin(job->archiveFileName);
  if (job->archiveOut == nullptr) {
    NoteFault(job, job->archiveFileName, errno);
    Print(kMsgArchiveOpen, job->archiveFileName);
    Fail(job);
    return;
  }
  job->archiveFd = qel::PlatOutFileFd(job->archiveOut);

  job->headerLength = static_cast<uint32_t>(KOB_HeaderSize(job->numSlots));
  job->nameTableLength = KOB_NAME_RECORD_SIZE * job->numSlots;
  job->writePos = KOB_Align(job->headerLength, job->alignment);  // bytes before it stay zero
  job->writeBackFrom = job->writePos;

  if (job->outputFlags & KOBL_OUT_HEADER) {
    job->headerFile = qel::PlatOutFileBegin(job->headerFileName);
    if (job->headerFile == nullptr) {
      NoteFault(job, job->headerFileName, errno);
      Print(kMsgHeaderOpen, job->headerFileName);
      Fail(job);
      return;
    }
    WriteHeaderOpening(job);
  }
  if (job->outputFlags & KOBL_OUT_LOG) {
    job->logFile = qel::PlatOutFileBegin(job->logFileName);
    if (job->logFile == nullptr) {
      NoteFault(job, job->logFileName, errno);
      Print(kMsgLogOpen, job->logFileName);
      Fail(job);
      return;
    }
  }

  std::memset(job->headerTable, 0, job->headerLength);
  std::memcpy(job->headerTable, "KOB", 4);
  qel::StoreLe32(job->headerTable + 4, job->numSlots);
  job->currentOrdinal = 0;
  job->copiedBytes = 0;
  job->fileLengthInBytes = 0;
  job->state = KOBL_STAT_EXEC;
}

// ---- exec: one piece of one inside file ----

bool OpenCurrentInput(KoblHandle* job) {
  KoblFileEntry& entry = job->fileList[job->currentOrdinal];
  StripTrailingControl(entry.path);
  // Only a regular file opens (a FIFO or a device would hold the job up for ever), and one
  // that cannot be examined counts as not opened.
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  int fd = qel::PlatFileOpenRead(entry.path, &why);
  int error = fd < 0 ? errno : 0;
  qel::PlatFileInfo info;
  if (fd >= 0 && !qel::PlatFileStatOpen(fd, &info)) {
    error = errno;
    qel::PlatFileClose(fd);
    fd = -1;
  }
  if (fd < 0) {
    NoteFault(job, entry.path, why == qel::PlatOpenError::kNotRegular ? EINVAL : error);
    Print(kMsgInputOpen, entry.path);
    job->state = KOBL_STAT_ERROR;  // the outputs stay open for the caller's KOBL_Close
    return false;
  }
  const uint64_t length = info.isRegular ? static_cast<uint64_t>(info.sizeInBytes) : 0;
  // The file may have grown since the start: it and the name table must still fit.
  const uint64_t end = KOB_Align(job->writePos + length, job->alignment);
  if (job->writePos + length > KOB_MAX_OFFSET || NameTableEnd(job, end) > KOB_MAX_OFFSET) {
    qel::PlatFileClose(fd);
    NoteFault(job, entry.path, EFBIG);
    Print(kMsgInputTooLarge, entry.path);
    job->state = KOBL_STAT_ERROR;
    return false;
  }
  job->inputFd = fd;
  job->fileLengthInBytes = length;
  job->copiedBytes = 0;
  if (job->headerFile != nullptr) WriteIdentifierLine(job, entry);
  return true;
}

// Reads up to want bytes through the copy buffer and writes them at pos.
uint64_t CopyThroughBuffer(KoblHandle* job, uint64_t want, uint64_t pos, bool* ended) {
  uint64_t got = 0;
  while (got < want) {
    const int64_t n = qel::PlatFileReadSome(job->inputFd, job->copyBuffer + got, static_cast<int64_t>(want - got));
    if (n < 0) {
      NoteFault(job, job->fileList[job->currentOrdinal].path, errno);
      Print(kMsgReadError);
      ++job->ioErrorCount;
    }
    if (n <= 0) {
      *ended = true;
      break;
    }
    got += static_cast<uint64_t>(n);
  }
  if (WriteAt(job->archiveFd, job->copyBuffer, got, pos) < got) {
    NoteFault(job, job->archiveFileName, errno);
    Print(kMsgWriteData);
    ++job->ioErrorCount;
  }
  return got;
}

// Copies up to one chunk of the current input to the archive. In-kernel copying spares the
// trip through user memory; where the system cannot do it, the copy buffer serves.
uint64_t CopyPiece(KoblHandle* job, bool* ended) {
  const uint64_t left = job->fileLengthInBytes > job->copiedBytes ? job->fileLengthInBytes - job->copiedBytes : 0;
  const uint64_t want = std::min<uint64_t>(job->chunkSize, left);
  const uint64_t base = job->writePos + job->copiedBytes;
  uint64_t got = 0;
  if (want == 0) {
    *ended = true;
    return 0;
  }
  while (got < want && !job->copyRangeFailed) {
    const int64_t n = qel::PlatFileCopyRange(job->inputFd, job->archiveFd, static_cast<int64_t>(want - got),
                                             static_cast<int64_t>(base + got));
    if (n > 0) {
      got += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) {
      *ended = true;
      return got;
    }
    // Unsupported here, or a fault: the buffered copy below tells read from write faults.
    job->copyRangeFailed = true;
  }
  if (got < want) got += CopyThroughBuffer(job, want - got, base + got, ended);
  return got;
}

// The archive's pages go to the disk while the job copies (pieces of 8 MB, started without
// waiting), so the sync before the rename finds little left to write: for an archive of a
// gigabyte that sync was most of the job's time.
constexpr uint64_t kWriteBackPiece = uint64_t{8} << 20;

void StartWriteBack(KoblHandle* job, uint64_t upTo) {
  if (upTo < job->writeBackFrom + kWriteBackPiece) return;
  qel::PlatFileStartWriteBack(job->archiveFd, static_cast<int64_t>(job->writeBackFrom),
                              static_cast<int64_t>(upTo - job->writeBackFrom));
  job->writeBackFrom = upTo;
}

void FinishCurrentFile(KoblHandle* job) {
  const KoblFileEntry& entry = job->fileList[job->currentOrdinal];
  const auto offset = static_cast<uint32_t>(job->writePos);
  KOB_StoreEntry(job->headerTable, entry.slotIndex, KobEntry{offset, static_cast<uint32_t>(job->copiedBytes)});
  // Entry 0 always points at the first data byte, even when slot 0 is empty.
  if (offset != 0 && KOB_LoadEntry(job->headerTable, 0).offset == 0) {
    KOB_StoreEntry(job->headerTable, 0, KobEntry{offset, KOB_LoadEntry(job->headerTable, 0).lengthInBytes});
  }
  qel::PlatFileClose(job->inputFd);
  job->inputFd = -1;
  job->writePos = WritePadding(job, job->writePos + job->copiedBytes);
  ++job->currentOrdinal;
}

void WriteNameTable(KoblHandle* job) {
  const uint64_t tablePos = job->writePos;
  const int64_t seek = qel::PlatFileSeek(job->archiveFd, static_cast<int64_t>(tablePos));
  if (seek < 0) {
    NoteFault(job, job->archiveFileName, errno);
    Print(kMsgSeekNames, static_cast<int>(seek));
    ++job->ioErrorCount;
  }
  // The table is built in the copy buffer (at most 3 MB) and written in one piece.
  uint8_t* table = job->copyBuffer;
  std::memset(table, 0, job->nameTableLength);
  for (uint32_t k = 0; k < job->numFiles; ++k) {
    const KoblFileEntry& entry = job->fileList[k];
    KobNameRecord record{};
    const char* name = KOB_FileNamePart(entry.path);
    std::memcpy(record.name, name, std::min<size_t>(std::strlen(name), KOB_NAME_FIELD_SIZE));
    KOB_StampFileTime(entry.path, &record);
    record.headerWord = KOB_NameRecordHeaderWord(job->headerTable, k);
    KOB_StoreNameRecord(table + uint64_t{KOB_NAME_RECORD_SIZE} * entry.slotIndex, record);
  }
  if (WriteAt(job->archiveFd, table, job->nameTableLength, tablePos) < job->nameTableLength) {
    NoteFault(job, job->archiveFileName, errno);
    Print(kMsgWriteNames, 1);
    ++job->ioErrorCount;
  }
  WritePadding(job, tablePos + job->nameTableLength);
  uint8_t* locator = job->headerTable + 8 + 8ull * job->numSlots;
  qel::StoreLe32(locator, static_cast<uint32_t>(tablePos));
  qel::StoreLe32(locator + 4, job->nameTableLength);
}

void WriteHeaderTable(KoblHandle* job) {
  const int64_t seek = qel::PlatFileSeek(job->archiveFd, 0);
  if (seek != 0) {
    NoteFault(job, job->archiveFileName, seek < 0 ? errno : EIO);
    Print(kMsgSeekHeader, static_cast<int>(seek));
    ++job->ioErrorCount;
    return;
  }
  const uint64_t done = WriteAt(job->archiveFd, job->headerTable, job->headerLength, 0);
  if (done < job->headerLength) {
    NoteFault(job, job->archiveFileName, errno);
    Print(kMsgWriteHeader, static_cast<int>(done));
    ++job->ioErrorCount;
  }
}

void FinishArchive(KoblHandle* job) {
  if (job->headerFile != nullptr) WriteHeaderClosing(job);
  if (job->logFile != nullptr) WriteLogLine(job);
  WriteNameTable(job);
  WriteHeaderTable(job);
  // With read or write faults the job still ends, but keeps none of its outputs.
  if (job->ioErrorCount == 0) CommitOutputs(job);
  CloseFiles(job);
  job->state = KOBL_STAT_END;
}

void StepExec(KoblHandle* job) {
  if (job->inputFd < 0 && !OpenCurrentInput(job)) return;
  bool ended = false;
  const uint64_t got = CopyPiece(job, &ended);
  job->copiedBytes += got;
  StartWriteBack(job, job->writePos + job->copiedBytes);
  if (!ended && got == job->chunkSize) return;  // a whole chunk: the file goes on next step
  FinishCurrentFile(job);
  if (job->currentOrdinal < job->numFiles) return;
  FinishArchive(job);
}

}  // namespace

size_t KOBL_CalcWorkSize(uint32_t maxSlots) {
  return sizeof(KoblHandle) + static_cast<size_t>(KOB_HeaderSize(maxSlots));
}

int KOBL_Init() {
  if (g_useCount++ == 0) g_current = nullptr;
  return 1;
}

void KOBL_Finish() {
  if (g_useCount == 0) return;
  if (--g_useCount == 0) g_current = nullptr;
}

KoblHandle* KOBL_Create(const char* archiveName, void* work, size_t workSizeInBytes) {
  if (g_current != nullptr || archiveName == nullptr || work == nullptr) return nullptr;
  const size_t nameLen = std::strlen(archiveName);
  if (nameLen == 0 || nameLen >= KOBL_MAX_NAME) return nullptr;
  if (reinterpret_cast<uintptr_t>(work) % alignof(KoblHandle) != 0) return nullptr;
  if (workSizeInBytes < KOBL_CalcWorkSize(1)) return nullptr;
  g_lastMessage[0] = '\0';

  std::memset(work, 0, workSizeInBytes);
  auto* job = new (work) KoblHandle{};
  job->inUse = 1;
  job->state = KOBL_STAT_STOP;
  job->outputFlags = KOBL_OUT_HEADER | KOBL_OUT_LOG;
  job->alignment = KOB_DEFAULT_ALIGNMENT;
  job->inputFd = -1;
  job->archiveFd = -1;
  job->chunkSize = KOBL_COPY_CHUNK_SIZE;
  job->headerTable = static_cast<uint8_t*>(work) + sizeof(KoblHandle);
  job->maxSlots = static_cast<uint32_t>(
      std::min<uint64_t>(KOB_MAX_SLOTS, (workSizeInBytes - sizeof(KoblHandle) - 16) / 8));

  std::memcpy(job->archiveName, archiveName, nameLen + 1);
  char name[KOBL_MAX_NAME];
  std::memcpy(name, archiveName, nameLen + 1);
  StripTrailingControl(name);
  const char* dot = FirstDotOfName(name);
  CopyBounded(job->baseName, sizeof job->baseName, name, dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name));
  if (dot != nullptr) {
    CopyBounded(job->archiveFileName, sizeof job->archiveFileName, name, std::strlen(name));
  } else {
    JoinName(job->archiveFileName, sizeof job->archiveFileName, job->baseName, ".kob");
  }

  job->copyBuffer = static_cast<uint8_t*>(g_obtain(KOBL_COPY_CHUNK_SIZE));
  g_current = job;
  if (job->copyBuffer == nullptr) {
    Print(kMsgNoMemory);
    job->state = KOBL_STAT_ERROR;
  }
  return job;
}

void KOBL_Destroy(KoblHandle* job) {
  if (job == nullptr) return;
  if (IsCurrent(job)) {
    if (job->state != KOBL_STAT_STOP) CloseFiles(job);
    g_current = nullptr;
  }
  if (job->inUse != 1) return;
  if (job->copyBuffer != nullptr) g_release(job->copyBuffer, KOBL_COPY_CHUNK_SIZE);
  job->copyBuffer = nullptr;
  job->inUse = 0;
}

int KOBL_SetFileList(KoblHandle* job, KoblFileEntry* list, uint32_t count) {
  if (!IsCurrent(job)) return -1;
  job->fileList = list;
  job->numFiles = count;
  return 0;
}

int KOBL_SetNumSlots(KoblHandle* job, uint32_t numSlots) {
  if (!IsCurrent(job) || numSlots > job->maxSlots) return -1;
  job->numSlots = numSlots;
  return 0;
}

int KOBL_SetAlignment(KoblHandle* job, uint32_t bytes) {
  if (!IsCurrent(job)) return -1;
  job->alignment = bytes;
  return 0;
}

int KOBL_SetPrefix(KoblHandle* job, const char* prefix) {
  if (!IsCurrent(job)) return -1;
  job->prefix = prefix;
  return 0;
}

int KOBL_SetIdName(KoblHandle* job, const char* name) {
  if (!IsCurrent(job) || (name != nullptr && std::strlen(name) >= KOBL_MAX_NAME)) return -1;
  job->idName = name != nullptr && name[0] != '\0' ? name : nullptr;
  return 0;
}

int KOBL_SetHeaderName(KoblHandle* job, const char* name) {
  if (!IsCurrent(job)) return -1;
  job->headerName = name;
  job->outputFlags = name != nullptr ? (job->outputFlags | KOBL_OUT_HEADER) : (job->outputFlags & ~KOBL_OUT_HEADER);
  return 0;
}

int KOBL_SetLogName(KoblHandle* job, const char* name) {
  if (!IsCurrent(job)) return -1;
  job->logName = name;
  job->outputFlags = name != nullptr ? (job->outputFlags | KOBL_OUT_LOG) : (job->outputFlags & ~KOBL_OUT_LOG);
  return 0;
}

int KOBL_Start(KoblHandle* job) {
  if (!IsCurrent(job)) return -1;
  if (job->state != KOBL_STAT_STOP) {
    job->state = KOBL_STAT_STOP;  // a restart: what was written is incomplete
    CloseFiles(job);
  }
  job->state = job->copyBuffer != nullptr ? KOBL_STAT_START : KOBL_STAT_ERROR;
  return 0;
}

void KOBL_Close(KoblHandle* job) {
  if (!IsCurrent(job) || job->state == KOBL_STAT_STOP) return;
  CloseFiles(job);
}

int KOBL_GetStat(const KoblHandle* job) { return IsCurrent(job) ? job->state : -1; }

void KOBL_ExecServer() {
  KoblHandle* job = g_current;
  if (job == nullptr) return;
  // The identifier table grows with the header; nothing throws across this boundary.
  try {
    switch (job->state) {
      case KOBL_STAT_START:
        StepStart(job);
        break;
      case KOBL_STAT_EXEC:
        StepExec(job);
        break;
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    Print(kMsgNoMemory);
    job->state = KOBL_STAT_ERROR;
  }
}

size_t KOBL_MakeIdentifier(const char* text, char* out, size_t outSize) {
  const size_t len = std::strlen(text);
  const bool leadingDigit = len > 0 && text[0] >= '0' && text[0] <= '9';
  // "_" followed by '_' or a letter (upper case once converted) starts a name reserved to
  // the C implementation.
  const bool reserved = len > 1 && text[0] == '_' && !(text[1] >= '0' && text[1] <= '9');
  const size_t lead = leadingDigit || len == 0 ? 1 : reserved ? std::strlen(kReservedLead) : 0;
  if (outSize < len + lead + 1) return 0;
  size_t n = 0;
  if (reserved) {
    std::memcpy(out, kReservedLead, lead);
    n = lead;
  } else if (lead == 1) {
    out[n++] = '_';
  }
  for (size_t i = 0; i < len; ++i) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      out[n++] = static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      out[n++] = c;
    } else {
      out[n++] = '_';
    }
  }
  out[n] = '\0';
  return n;
}

void KOBL_SetSkips(KoblFileEntry* list, uint32_t count, int namingMode) {
  if (list == nullptr || count == 0) return;
  if (namingMode == KOBL_NAMING_CUT_OVERLAP) {
    const char* first = list[0].path;
    const size_t firstLen = std::strlen(first);
    // What every path has at its start is left out (one file: its whole path). A shorter
    // path's terminator differs from the others' characters and ends the walk.
    size_t pos = 0;
    bool same = true;
    for (; same && pos < firstLen; ++pos) {
      for (uint32_t i = 1; i < count && same; ++i) same = list[i].path[pos] == first[pos];
      if (!same) break;
    }
    const auto skip = static_cast<uint32_t>(pos);
    for (uint32_t i = 0; i < count; ++i) list[i].idSkip = skip;
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t skip = 0;
    if (namingMode == KOBL_NAMING_ONLY_FILENAME) {
      const char* slash = std::strrchr(list[i].path, '/');
      skip = slash != nullptr ? static_cast<uint32_t>(slash - list[i].path + 1) : 0;
    }
    list[i].idSkip = skip;
  }
}

void KOBL_SetBufferSource(KoblBufferObtain obtain, KoblBufferRelease release) {
  g_obtain = obtain != nullptr ? obtain : qel::PlatPagesObtain;
  g_release = release != nullptr ? release : qel::PlatPagesRelease;
}

const char* KOBL_GetLastMessage() { return g_lastMessage; }
