// The two seams of the encoder program's core: the sound engine (reader, loop scan,
// encode runs, decode) and the user (every message box, question and progress display).
// The window program, the command-line tool and the tests each bring their own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::encoder {

inline constexpr int kPatternLength = 32;
using Pattern = std::array<int32_t, kPatternLength>;

// What the wave reader accepted of a file's header.
struct WaveFacts {
  bool readable = false;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
  int64_t frames = 0;
};

// The loop-point scan's result: proposed start and end, the marker count (cue points
// plus loops) and the starts of the first two markers.
struct LoopScan {
  uint32_t start = 0;
  uint32_t end = 0;
  int32_t count = 0;
  std::array<uint32_t, 2> markerStart{};
};

// Asked by a run once its output is complete, before it replaces the old file; false
// abandons the output. Empty: always commit. Runs on the run's thread (a worker of the job
// when several files are encoded at once), with no lock of the encoder held.
using CommitGateFn = std::function<bool()>;

struct VokRun {
  std::string input;
  std::string output;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  bool truncate = false;
  std::string keycode;  // empty: not scrambled
  CommitGateFn mayCommit{};
  std::string* outputFault = nullptr;  // gets the system's reason when the output side fails
};

struct VemRun {
  std::string input;
  std::string output;
  Pattern pattern{};
  std::string keycode;
  bool dcCompatible = false;
  CommitGateFn mayCommit{};
  std::string* outputFault = nullptr;  // gets the system's reason when the output side fails
};

// Runs on the run's thread, with no lock held.
using ProgressFn = std::function<void(int percent)>;

// An encode run's result when the output side failed (it could not be written: a full
// disk, a size limit); the run's message names the output and the system's reason.
inline constexpr int64_t kOutputFailed = -2;
// A decode's result when the stream ended before its header's total (the output holds
// what it had); the same value as the encode's output failure, in another context.
inline constexpr int64_t kDecodeShort = -2;

class EncoderEngine {
 public:
  virtual ~EncoderEngine() = default;
  virtual WaveFacts Probe(const std::string& path) = 0;
  virtual LoopScan ScanLoop(const std::string& path) = 0;
  // Output size in bytes, or a negative value when the run failed.
  virtual int64_t EncodeVok(const VokRun& run, const ProgressFn& progress) = 0;
  virtual int64_t EncodeVem(const VemRun& run, const ProgressFn& progress) = 0;
  // A VOK or VEM file to WAV or AIFF (by the output name). Output size or negative:
  // kDecodeShort when the stream ended before its header's total and the output holds
  // the samples it had.
  virtual int64_t Decode(const std::string& input, const std::string& output, const std::string& keycode,
                         const ProgressFn& progress) = 0;
  // Any thread: asks the running encode or decode to end early.
  virtual void RequestStop() = 0;
};

class EncoderUi;
// The engine's messages made on the calling thread go to this user instead of the engine's
// own sink while it is set (null: the sink). A job that encodes rows on worker threads
// gives each row its own, so every row's messages stay with its report.
inline EncoderUi*& ThreadMessageUi() {
  thread_local EncoderUi* ui = nullptr;
  return ui;
}

enum class MessageIcon { Information, Exclamation, Error };
enum class OverwriteAnswer { Yes, YesToAll, No, Cancel };

// Threads: EncodeJob::Run calls every method on the thread that runs the job, which in
// the window program is its worker thread; EncoderApp calls them on the window thread.
// An implementation that shows windows carries each call to the window thread: the
// questions and messages (ShowMessage, AskYesNo, AskOverwrite) wait there for the user
// and return the answer; progress, console and library texts may be posted and return at
// once, in the order they were made. While a job runs its target list belongs to the job:
// the window reads it again only after Run has returned, and it waits for (joins) the
// worker only after that, never while the worker may be waiting for an answer.
class EncoderUi {
 public:
  virtual ~EncoderUi() = default;
  virtual void ShowMessage(std::string_view text, MessageIcon icon) = 0;
  virtual bool AskYesNo(std::string_view text) = 0;
  virtual OverwriteAnswer AskOverwrite(std::string_view outputPath) = 0;

  // Progress window.
  virtual void TotalProgress(int /*percent*/, std::string_view /*percentText*/, std::string_view /*countText*/) {}
  virtual void FileStarted(std::string_view /*inputPath*/) {}
  virtual void FileProgress(int /*percent*/, std::string_view /*percentText*/) {}
  virtual void JobCompleted(std::string_view /*title*/) {}
  // Console output (report and "Encoding... N%\r"); only while a console is open.
  virtual void Console(std::string_view /*text*/) {}
  // Messages of the libraries and the encode runs (never shown in a window).
  virtual void LibraryMessage(std::string_view /*text*/) {}

  // Common dialogs; nullopt or empty means cancelled.
  virtual std::vector<std::string> AskOpenFiles(std::string_view /*filter*/) { return {}; }
  virtual std::optional<std::string> AskOpenFile(std::string_view /*filter*/) { return std::nullopt; }
  virtual std::optional<std::string> AskSaveFile(std::string_view /*defaultName*/, std::string_view /*filter*/) {
    return std::nullopt;
  }
  virtual std::optional<std::string> AskFolder(std::string_view /*title*/) { return std::nullopt; }
  // Opens a file with the program the desktop associates with it; false when none.
  virtual bool OpenWithAssociatedProgram(std::string_view /*path*/) { return false; }
};

}  // namespace qel::encoder
