// The linker program's logic without a window toolkit: the slot list and its commands,
// the options and creation dialogs' rules, and the job driver that a timer (or the
// command-line tool's loop) advances. Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/linker/koblinkdata.h"
#include "kob/kobl.h"

namespace koblink {

inline constexpr const char* kIdleTitle = "KOB Link for Windows";
inline constexpr size_t kJobWorkSize = 1573732;

// Texts the program shows in its own message boxes.
inline constexpr const char* kMsgInputFilename = "Please input filename";
inline constexpr const char* kMsgSlotLimit = "Index numbers are limited to 0-65534; nothing was changed.";
inline constexpr const char* kMsgPathTooLong = "File path is too long (at most 259 characters); nothing was changed.";
inline constexpr const char* kMsgBadAlignment = "Alignment must be a decimal number from 0 to 4294967295.";
inline constexpr const char* kTitleError = "Error";
// Why the job refused an output that the system would have taken.
inline constexpr const char* kReasonRefusedOutput = "not a regular file, or one of the input files";

// The program's name with its version, shown when the frame is created.
std::string ProgramTitle();

enum class Command { AddFiles, Cut, Paste, Delete, SetIndex, Jump, Options, Make, Cancel, Reserved };

// One row of the slot list; a blank row (a run of empty slots) has slot -1 and no texts.
struct SlotRow {
  int32_t slot;
  uint32_t firstSlot;  // the slots the row stands for
  uint32_t lastSlot;
  std::string index;
  std::string fileName;
  std::string folder;
  std::string size;
  std::string date;
};

// What the creation dialog hands to Make.
struct MakeRequest {
  std::string archiveName;
  uint32_t alignment = kDefaultAlignment;
  std::string prefix;
  std::string headerName;  // empty: the library's default name
  std::string logName;
  bool writeHeader = true;  // the command-line tool can switch the outputs off
  bool writeLog = true;
  bool namesAsGiven = false;  // header and log names without the extension rule
  std::string idName;         // the name the header's count macro is made from; empty: the archive name
};

enum class JobResult { None, Done, Failed, Cancelled };

// The creation dialog ("Creation of an KOB File"): edits, boxes and their rules.
class CreationDialog {
 public:
  explicit CreationDialog(const std::string& rememberedName);

  std::string archiveName;
  bool alignmentOn = false;
  std::string alignmentText = "2048";
  bool prefixOn = false;
  std::string prefix;
  bool headerOn = false;
  bool logOn = false;

  // While a box is unchecked its edit follows the archive name.
  std::string HeaderEdit() const { return headerOn ? headerText_ : archiveName; }
  std::string LogEdit() const { return logOn ? logText_ : archiveName; }
  void SetHeaderEdit(const std::string& text) { headerText_ = text; }
  void SetLogEdit(const std::string& text) { logText_ = text; }
  bool MakeEnabled() const { return !archiveName.empty(); }

  // The archive browse: the name to start the file dialog with, then the chosen path.
  std::string ArchiveBrowseStart() const { return archiveName + ".kob"; }
  void ArchiveChosen(const std::string& path);
  // The header and log browses: the start name for the file dialog, or none after the
  // "Please input filename" message.
  std::optional<std::string> HeaderBrowseStart() const;
  std::optional<std::string> LogBrowseStart() const;
  // OK: all five edits, whatever the boxes show; none when the alignment is not a number.
  std::optional<MakeRequest> Accept() const;

  const std::string& rememberedName() const { return remembered_; }

 private:
  std::string headerText_;
  std::string logText_;
  std::string remembered_;
};

// Removes a trailing ".kob" in any case.
std::string StripKobExtension(const std::string& name);
// name + extension unless the text from the first '.' of its file-name part is exactly it.
std::string WithExtension(const std::string& name, const std::string& extension);
// Decimal digits only, at most 4294967295.
std::optional<uint32_t> ParseAlignment(const std::string& text);

class KobLinkDoc {
 public:
  // Runs on the thread that calls the document (the program's main thread), no lock held.
  using MessageSink = std::function<void(const std::string& text, const std::string& title)>;

  KobLinkDoc();
  ~KobLinkDoc();
  KobLinkDoc(const KobLinkDoc&) = delete;
  KobLinkDoc& operator=(const KobLinkDoc&) = delete;

  // Direct access may change slots, so cached counts and rows are recomputed afterwards.
  KobLinkData& data() {
    Invalidate();
    return *data_;
  }
  const KobLinkData& data() const { return *data_; }
  void SetMessageSink(MessageSink sink) { sink_ = std::move(sink); }

  // Highest used slot + 1.
  uint32_t SlotCount() const;
  bool SlotsUsed() const { return SlotCount() > 0; }

  // Files (chosen or dropped) go to consecutive slots from the slot count. All or nothing.
  bool AddFiles(const std::vector<std::string>& paths);
  // One file on a given slot (the command-line tool's SLOT=FILE); false when it is taken.
  bool PlaceFile(uint32_t slot, const std::string& path);

  bool IsEnabled(Command command) const;
  // A click or key press in the list: first selected row and number of selected rows.
  void Select(int32_t firstRow, int32_t rowCount);
  void Cut();
  bool HasCut() const { return cutActive_; }
  // Start value of the index dialog for a paste.
  uint32_t PasteStartIndex() const { return SlotCount(); }
  // The index dialog's OK for paste and for set index.
  bool Paste(uint32_t target);
  bool SetIndex(uint32_t target);
  void Delete();
  // The jump dialog's OK: false (the dialog stays) for an index not below the slot count.
  bool Jump(uint32_t index);
  // n slots from s to d; nothing happens when a target slot is in use.
  bool Move(uint32_t source, uint32_t count, uint32_t target);

  // The rows, built when first asked for after a change (each row looks at its file).
  const std::vector<SlotRow>& Rows() const;
  // The files may have changed on disk: rows are built anew.
  void RebuildRows() { Invalidate(); }
  // Row that shows a slot (a blank row for an empty one), or -1.
  int32_t RowOfSlot(uint32_t slot) const;

  // Options dialog: the folders it offers (history first, then the roots) and its OK.
  std::vector<std::string> OptionsFolders() const;
  bool ApplyOptions(const std::string& folder, uint32_t namingMode);

  // Make: stores the request and starts the job; false when no job could be created.
  bool Make(const MakeRequest& request);
  bool JobRunning() const { return job_ != nullptr; }
  // One timer tick of the job: a step, then the title.
  void Tick();
  void Cancel();
  const std::string& Title() const { return title_; }
  JobResult LastResult() const { return lastResult_; }
  uint32_t LastIoErrors() const { return lastIoErrors_; }
  // After a failed job: "FILE: reason" for its first file fault, or empty.
  const std::string& LastFailure() const { return lastFailure_; }
  const std::string& LastArchiveFileName() const { return lastArchiveFile_; }
  // The remembered archive name of the creation dialog.
  const std::string& RememberedName() const { return rememberedName_; }
  void SetRememberedName(const std::string& name) { rememberedName_ = name; }

 private:
  struct Job;
  void Show(const std::string& text) const;
  void Invalidate() {
    rowsDirty_ = true;
    countDirty_ = true;
  }
  void EndJob(JobResult result);

  std::unique_ptr<KobLinkData> data_;
  MessageSink sink_;
  mutable std::vector<SlotRow> rows_;
  mutable bool rowsDirty_ = true;
  mutable uint32_t slotCount_ = 0;
  mutable bool countDirty_ = true;
  bool cutActive_ = false;
  uint32_t cutSlot_ = 0;
  uint32_t cutCount_ = 0;
  std::unique_ptr<Job> job_;
  std::string title_ = kIdleTitle;
  JobResult lastResult_ = JobResult::None;
  uint32_t lastIoErrors_ = 0;
  std::string lastFailure_;
  std::string lastArchiveFile_;
  std::string rememberedName_ = "noname";
};

// "%7.2f%% (%u/%u : %lu/%lu KB)" from the job's progress fields.
std::string ProgressText(const KoblHandle& job);

}  // namespace koblink
