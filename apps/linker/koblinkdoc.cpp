/*
 * Keeps a sparse table of numbered file slots, turns it into display rows and feeds it to one
 * archive job at a time. Edits write the slot table and mark the cached slot count and rows stale;
 * both are worked out again when next asked for. Make copies the used slots into a job, starts it
 * through the KOBL calls, and each Tick then advances it until the library reports an end or an
 * error. Finished, failed and cancelled jobs all leave through EndJob, which saves the results
 * before the handle is destroyed. Rows, selection, cut range and job share the same document state
 * without locking, so the calls must stay on one thread.
 */
#include "apps/linker/koblinkdoc.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"

namespace koblink {

namespace {

// Text longer than outSize - 1 bytes is cut. The buffer is zeroed first, so the result is
// terminated and no bytes of an earlier, longer text remain. outSize must be at least 1, or the
// subtraction wraps.
void CopyText(char* out, size_t outSize, const std::string& text) {
  const size_t len = std::min(text.size(), outSize - 1);
  std::memset(out, 0, outSize);
  std::memcpy(out, text.data(), len);
}

void ClearSlot(KobLinkSlot& slot) { std::memset(&slot, 0, sizeof slot); }

std::string FormatRowIndex(uint32_t slot) {
  char text[16];
  std::snprintf(text, sizeof text, "    %5u", slot);
  return text;
}

// A used slot's row, or none when its file cannot be opened.
std::optional<SlotRow> UsedRow(uint32_t slot, const char* path) {
  qel::PlatFileInfo info;
  // A file that cannot be probed loses only its row; its slot stays in use and still goes into a
  // job.
  if (!qel::PlatFileProbe(path, &info)) return std::nullopt;
  SlotRow row{static_cast<int32_t>(slot), slot, slot, FormatRowIndex(slot), {}, {}, {}, {}};
  const std::string full(path);
  const size_t sep = full.rfind('/');
  row.fileName = sep == std::string::npos ? full : full.substr(sep + 1);
  row.folder = sep == std::string::npos ? std::string() : full.substr(0, sep);
  char text[64];
  std::snprintf(text, sizeof text, "%24llu", static_cast<unsigned long long>(info.sizeInBytes));
  row.size = text;
  std::tm local{};
  // The date stays empty when the time cannot be converted. tm_year counts from 1900 and tm_mon
  // from 0, hence the additions below.
  if (qel::PlatLocalTime(info.modifiedSeconds, &local)) {
    std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min));
    row.date = text;
  }
  return row;
}

}  // namespace

std::string ProgramTitle() { return std::string("KobLink ") + QEL_VERSION; }

// ---- names ----

std::string StripKobExtension(const std::string& name) {
  if (name.size() < 4) return name;
  std::string tail = name.substr(name.size() - 4);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".kob" ? name.substr(0, name.size() - 4) : name;
}

// The comparison starts at the first dot and respects case: with ".kob", "a.kob" stays as it is,
// while "a.b.kob" and "a.KOB" both get another ".kob". Dots in folder names don't count, so
// "/x.y/a" becomes "/x.y/a.kob".
std::string WithExtension(const std::string& name, const std::string& extension) {
  const size_t sep = name.rfind('/');
  const size_t dot = name.find('.', sep == std::string::npos ? 0 : sep + 1);
  if (dot != std::string::npos && name.compare(dot, std::string::npos, extension) == 0) return name;
  return name + extension;
}

std::optional<uint32_t> ParseAlignment(const std::string& text) {
  // Ten digits cannot overflow the 64-bit sum, so the range test can wait until after the loop:
  // "4294967295" passes and "4294967296" fails. Leading zeros count toward the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// ---- creation dialog ----

CreationDialog::CreationDialog(const std::string& rememberedName)
    : archiveName(StripKobExtension(rememberedName)), remembered_(rememberedName) {}

// Both the edit and the remembered name lose the extension, so ArchiveBrowseStart can append
// ".kob" without doubling it.
void CreationDialog::ArchiveChosen(const std::string& path) {
  archiveName = StripKobExtension(path);
  remembered_ = archiveName;
}

std::optional<std::string> CreationDialog::HeaderBrowseStart() const {
  const std::string text = headerOn ? headerText_ : archiveName;
  if (text.empty()) return std::nullopt;
  return text + ".h";
}

std::optional<std::string> CreationDialog::LogBrowseStart() const {
  const std::string text = logOn ? logText_ : archiveName;
  if (text.empty()) return std::nullopt;
  return text + ".klg";
}

// With the header box unchecked and the archive named "song", headerName is "song" too, and Make
// later turns it into "song.h". The alignment text is parsed even while its box is off, so bad
// text there still blocks the request.
std::optional<MakeRequest> CreationDialog::Accept() const {
  if (!MakeEnabled()) return std::nullopt;
  const auto alignment = ParseAlignment(alignmentText);
  if (!alignment) return std::nullopt;
  MakeRequest request;
  request.archiveName = archiveName;
  request.alignment = *alignment;
  request.prefix = prefix;
  request.headerName = HeaderEdit();
  request.logName = LogEdit();
  return request;
}

// ---- document ----

struct KobLinkDoc::Job {
  // Working memory handed to KOBL_Create; it has to outlive the handle. The element type gives it
  // the strictest standard alignment.
  std::unique_ptr<std::max_align_t[]> work;
  KoblHandle* handle = nullptr;
  // The job reads its own copies, so editing the slots while it runs cannot disturb it.
  std::vector<std::array<char, kPathSize>> paths;
  // Entries hold pointers into paths, so paths must not grow once this list is being filled.
  std::vector<KoblFileEntry> list;
  std::string idName;
  std::string headerName;
  std::string logName;
  std::string prefix;
};

KobLinkDoc::KobLinkDoc() : data_(std::make_unique<KobLinkData>()) {
  ResetData(*data_);
  KOBL_Init();
}

// A running job is closed and destroyed before KOBL_Finish shuts the library down.
KobLinkDoc::~KobLinkDoc() {
  if (job_) EndJob(JobResult::Cancelled);
  KOBL_Finish();
}

// Without a sink the message is dropped, and callers learn of the refusal only from the return
// value.
void KobLinkDoc::Show(const std::string& text) const {
  if (sink_) sink_(text, kTitleError);
}

uint32_t KobLinkDoc::SlotCount() const {
  if (countDirty_) {
    slotCount_ = 0;
    // Scans from the top and stops at the first used slot: with slots 0 and 7 in use the result is
    // 8. Gaps below the highest used slot therefore count.
    for (uint32_t i = kSlotCount; i > 0 && slotCount_ == 0; --i) {
      if (data_->slots[i - 1].inUse != 0) slotCount_ = i;
    }
    countDirty_ = false;
  }
  return slotCount_;
}

bool KobLinkDoc::AddFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  // 64-bit arithmetic keeps the limit test from wrapping. From slot 65530, five files end on 65534
  // and fit; a sixth is refused. This test and the path checks come before the first write, which
  // makes the call all or nothing.
  const uint64_t first = SlotCount();
  if (first + paths.size() - 1 > kLastSlot) {
    Show(kMsgSlotLimit);
    return false;
  }
  for (const auto& path : paths) {
    if (path.empty() || path.size() >= kPathSize) {
      Show(kMsgPathTooLong);
      return false;
    }
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    KobLinkSlot& slot = data_->slots[first + i];
    ClearSlot(slot);
    slot.inUse = 1;
    CopyText(slot.path, kPathSize, paths[i]);
  }
  // The new highest slot is known; a rescan of 65535 slots per addition would make adding
  // thousands of files slow.
  slotCount_ = static_cast<uint32_t>(first + paths.size());
  countDirty_ = false;
  rowsDirty_ = true;
  return true;
}

bool KobLinkDoc::PlaceFile(uint32_t slotIndex, const std::string& path) {
  if (slotIndex > kLastSlot) {
    Show(kMsgSlotLimit);
    return false;
  }
  if (path.empty() || path.size() >= kPathSize) {
    Show(kMsgPathTooLong);
    return false;
  }
  KobLinkSlot& slot = data_->slots[slotIndex];
  // A taken slot is refused without a message, unlike the two checks above.
  if (slot.inUse != 0) return false;
  slot.inUse = 1;
  CopyText(slot.path, kPathSize, path);
  // A valid count can simply be raised; a stale one is left for the next SlotCount to rescan.
  if (!countDirty_) slotCount_ = std::max(slotCount_, slotIndex + 1);
  rowsDirty_ = true;
  return true;
}

bool KobLinkDoc::IsEnabled(Command command) const {
  const bool selected = data_->selectedRow >= 0 && data_->selectedCount > 0;
  switch (command) {
    case Command::AddFiles:
      return true;
    case Command::Cut:
    case Command::Delete:
      return selected;
    case Command::Paste:
      return cutActive_;
    case Command::SetIndex:
    case Command::Make:
      return SlotsUsed() && !JobRunning();
    case Command::Jump:
      return SlotsUsed();
    case Command::Options:
      return !JobRunning();
    case Command::Cancel:
      return JobRunning();
    case Command::Reserved:
      return false;
  }
  return false;
}

// Row numbers refer to the current Rows(), which may be rebuilt here. A blank row is a valid
// selection but leaves selectedSlot at -1, which Cut, SetIndex and Delete test for separately.
// Anything invalid clears the selection.
void KobLinkDoc::Select(int32_t firstRow, int32_t rowCount) {
  const auto& rows = Rows();
  const bool valid = firstRow >= 0 && static_cast<size_t>(firstRow) < rows.size() && rowCount > 0;
  data_->selectedRow = valid ? firstRow : -1;
  data_->selectedCount = valid ? rowCount : 0;
  data_->selectedSlot = valid ? rows[static_cast<size_t>(firstRow)].slot : -1;
}

void KobLinkDoc::Cut() {
  // A selection that starts on a blank row names no slot to take.
  if (!IsEnabled(Command::Cut) || data_->selectedSlot < 0) return;
  // Only the range is remembered; the slots keep their files until Paste moves them.
  cutActive_ = true;
  cutSlot_ = static_cast<uint32_t>(data_->selectedSlot);
  cutCount_ = static_cast<uint32_t>(data_->selectedCount);
}

bool KobLinkDoc::Paste(uint32_t target) {
  if (!cutActive_) return false;
  // The cut is used up before the move is tried, so a refused paste also needs a new cut.
  cutActive_ = false;
  return Move(cutSlot_, cutCount_, target);
}

bool KobLinkDoc::SetIndex(uint32_t target) {
  if (!IsEnabled(Command::SetIndex) || data_->selectedSlot < 0) return false;
  return Move(static_cast<uint32_t>(data_->selectedSlot), static_cast<uint32_t>(data_->selectedCount), target);
}

void KobLinkDoc::Delete() {
  if (!IsEnabled(Command::Delete) || data_->selectedSlot < 0) return;
  const auto first = static_cast<uint32_t>(data_->selectedSlot);
  // The sum is widened and capped at 65535, so the loop cannot run past the slot array.
  const auto end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + static_cast<uint32_t>(data_->selectedCount), kSlotCount));
  for (uint32_t i = first; i < end; ++i) ClearSlot(data_->slots[i]);
  // Deselecting comes before Invalidate because Select calls Rows(); in the other order it would
  // rebuild the rows and probe every file at once.
  Select(-1, 0);
  Invalidate();
}

bool KobLinkDoc::Jump(uint32_t index) {
  if (index >= SlotCount()) return false;
  data_->jumpTarget = static_cast<int32_t>(index);
  // The row is -1 when the slot's file cannot be probed. The jump target is still stored and the
  // call succeeds, but the selection stays as it was.
  const int32_t row = RowOfSlot(index);
  if (row >= 0) Select(row, 1);
  return true;
}

bool KobLinkDoc::Move(uint32_t source, uint32_t count, uint32_t target) {
  if (source > kLastSlot || count == 0) return false;
  // The source range is cut off at the last slot: 10 slots from 65530 become 5. The target range
  // is not shortened but refused if it runs over.
  count = std::min(count, kSlotCount - source);
  if (uint64_t{target} + count - 1 > kLastSlot) {
    Show(kMsgSlotLimit);
    return false;
  }
  // All target slots are checked before the first copy, so a refusal changes nothing. Used slots
  // of the source range count as taken too: moving used slots 3 and 4 to 4 is refused.
  for (uint32_t i = 0; i < count; ++i) {
    if (data_->slots[target + i].inUse != 0) return false;
  }
  // Copy in the direction that never reads a slot already written, so overlapping ranges
  // land where asked.
  auto moveOne = [&](uint32_t i) {
    if (source + i == target + i) return;
    data_->slots[target + i] = data_->slots[source + i];
    ClearSlot(data_->slots[source + i]);
  };
  // Moving up starts with the highest slot, moving down with the lowest.
  if (target > source) {
    for (uint32_t i = count; i > 0; --i) moveOne(i - 1);
  } else {
    for (uint32_t i = 0; i < count; ++i) moveOne(i);
  }
  Select(-1, 0);
  Invalidate();
  return true;
}

// With slots 0 and 3 in use, the rows are slot 0, one blank row for 1 to 2, and slot 3. The
// returned reference stays valid, but the next rebuild replaces its contents, so row numbers
// should not be kept across an edit.
const std::vector<SlotRow>& KobLinkDoc::Rows() const {
  if (!rowsDirty_) return rows_;
  rowsDirty_ = false;
  rows_.clear();
  const uint32_t count = SlotCount();
  for (uint32_t slot = 0; slot < count;) {
    if (data_->slots[slot].inUse != 0) {
      if (auto row = UsedRow(slot, data_->slots[slot].path)) rows_.push_back(std::move(*row));
      ++slot;
      continue;
    }
    uint32_t last = slot;
    while (last + 1 < count && data_->slots[last + 1].inUse == 0) ++last;
    rows_.push_back(SlotRow{-1, slot, last, {}, {}, {}, {}, {}});
    slot = last + 1;
  }
  return rows_;
}

int32_t KobLinkDoc::RowOfSlot(uint32_t slot) const {
  const auto& rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].firstSlot <= slot && slot <= rows[i].lastSlot) return static_cast<int32_t>(i);
  }
  return -1;
}

std::vector<std::string> KobLinkDoc::OptionsFolders() const {
  std::vector<std::string> folders;
  for (const auto& entry : data_->history) {
    if (entry.inUse != 0) folders.emplace_back(entry.folder);
  }
  folders.emplace_back("/");  // the file system's root stands in for the drive roots
  return folders;
}

bool KobLinkDoc::ApplyOptions(const std::string& folder, uint32_t namingMode) {
  // The mode is checked before the history is touched, and stored only once the folder is
  // accepted, so a refusal changes neither. An empty folder leaves the history alone.
  if (namingMode > KOBL_NAMING_FULL_PATH) return false;
  if (!folder.empty() && !AddHistoryFolder(*data_, folder)) return false;
  data_->namingMode = namingMode;
  return true;
}

// ---- job ----

bool KobLinkDoc::Make(const MakeRequest& request) {
  if (job_ || !SlotsUsed()) return false;
  // The request is stored before the job exists, so these values remain even if KOBL_Create fails.
  // The copies may be cut to fit; the job itself uses the full strings of the request.
  CopyText(data_->archiveName, kPathSize, request.archiveName);
  CopyText(data_->headerName, kPathSize, request.headerName);
  CopyText(data_->logName, kPathSize, request.logName);
  CopyText(data_->prefix, kFolderSize, request.prefix);
  data_->alignment = request.alignment;

  auto job = std::make_unique<Job>();
  const std::string archive = WithExtension(request.archiveName, ".kob");
  // An empty name stays empty instead of becoming a bare extension, because the setters below are
  // skipped for it.
  auto outputName = [&](const std::string& name, const char* extension) {
    return name.empty() || request.namesAsGiven ? name : WithExtension(name, extension);
  };
  job->headerName = outputName(request.headerName, ".h");
  job->logName = outputName(request.logName, ".klg");
  job->prefix = request.prefix;
  // The extra element makes up for the rounded-down division. With 16-byte elements, 98358 would
  // give 1573728 bytes, 4 too few.
  job->work = std::make_unique<std::max_align_t[]>(kJobWorkSize / sizeof(std::max_align_t) + 1);
  job->handle = KOBL_Create(archive.c_str(), job->work.get(), kJobWorkSize);
  if (job->handle == nullptr) return false;

  const uint32_t numSlots = SlotCount();
  for (uint32_t i = 0; i < numSlots; ++i) {
    if (data_->slots[i].inUse == 0) continue;
    job->paths.emplace_back();
    std::memcpy(job->paths.back().data(), data_->slots[i].path, kPathSize);
  }
  // A second pass, since appending to paths could move the arrays and leave earlier pointers
  // dangling. i keeps the slot number while k counts used slots: slots 0 and 3 take paths 0 and 1.
  for (uint32_t i = 0, k = 0; i < numSlots; ++i) {
    if (data_->slots[i].inUse == 0) continue;
    job->list.push_back(KoblFileEntry{i, 0, job->paths[k++].data()});
  }
  const auto numFiles = static_cast<uint32_t>(job->list.size());
  KOBL_SetSkips(job->list.data(), numFiles, static_cast<int>(data_->namingMode));
  for (const auto& entry : job->list) data_->slots[entry.slotIndex].idSkip = entry.idSkip;

  KoblHandle* handle = job->handle;
  KOBL_SetNumSlots(handle, numSlots);
  KOBL_SetFileList(handle, job->list.data(), numFiles);
  // Three cases: null switches the header off, a name sets it, and an empty name makes no call,
  // which leaves the library's default. The log works the same way.
  if (!request.writeHeader) {
    KOBL_SetHeaderName(handle, nullptr);
  } else if (!job->headerName.empty()) {
    KOBL_SetHeaderName(handle, job->headerName.c_str());
  }
  if (!request.writeLog) {
    KOBL_SetLogName(handle, nullptr);
  } else if (!job->logName.empty()) {
    KOBL_SetLogName(handle, job->logName.c_str());
  }
  if (!job->prefix.empty()) KOBL_SetPrefix(handle, job->prefix.c_str());
  job->idName = request.idName;
  if (!job->idName.empty()) KOBL_SetIdName(handle, job->idName.c_str());
  if (request.alignment != kDefaultAlignment) KOBL_SetAlignment(handle, request.alignment);
  KOBL_Start(handle);
  // Ownership passes to the document only after the start, so JobRunning never reports a
  // half-built job. The list and names stay at their addresses, as only the pointer to the Job
  // moves.
  job_ = std::move(job);
  lastResult_ = JobResult::None;
  return true;
}

void KobLinkDoc::Tick() {
  if (!job_) return;
  KOBL_ExecServer();
  title_ = ProgressText(*job_->handle);
  // The state is kept in a local because EndJob destroys the handle, and the second test must not
  // read it again. The title is set earlier so that EndJob can put the idle title back.
  const int state = KOBL_GetStat(job_->handle);
  if (state == KOBL_STAT_END) EndJob(JobResult::Done);
  if (state == KOBL_STAT_ERROR) EndJob(JobResult::Failed);
}

void KobLinkDoc::Cancel() {
  if (job_) EndJob(JobResult::Cancelled);
}

void KobLinkDoc::EndJob(JobResult result) {
  KoblHandle* handle = job_->handle;
  lastArchiveFile_ = handle->archiveFileName;
  KOBL_Close(handle);
  // Read after the close, so errors counted while closing are included, and before KOBL_Destroy
  // ends the handle's life. The fault's file name is copied into a string for the same reason.
  lastIoErrors_ = handle->ioErrorCount;
  lastFailure_.clear();
  if (handle->faultFile != nullptr) {
    lastFailure_ = handle->faultError != 0 ? qel::PlatFailureLine(handle->faultFile, handle->faultError)
                                           : std::string(handle->faultFile) + ": " + kReasonRefusedOutput;
  }
  KOBL_Destroy(handle);
  // Freed only after KOBL_Destroy, since the handle works in the job's buffer.
  job_.reset();
  lastResult_ = result;
  title_ = kIdleTitle;
}

// Each file weighs the same whatever its size. With 4 files, ordinal 1 and half of that file
// copied, (50 + 100) / 400 gives 37.50%, shown as file 2/4. An empty file counts as 0% of its
// share, which avoids dividing by zero.
std::string ProgressText(const KoblHandle& job) {
  const double filePart = job.fileLengthInBytes == 0
                              ? 0.0
                              : static_cast<double>(job.copiedBytes) / static_cast<double>(job.fileLengthInBytes) * 100.0;
  double progress = 0.0;
  if (job.numFiles > 0) {
    progress = (filePart + job.currentOrdinal * 100.0) / (job.numFiles * 100.0) * 100.0;
  }
  progress = std::min(progress, 100.0);
  char text[128];
  std::snprintf(text, sizeof text, "%7.2f%% (%u/%u : %lu/%lu KB)", progress, job.currentOrdinal + 1, job.numFiles,
                static_cast<unsigned long>(job.copiedBytes / 1024), static_cast<unsigned long>(job.fileLengthInBytes / 1024));
  return text;
}

}  // namespace koblink
