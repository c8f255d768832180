// A scripted engine and user for driving the encoder core without sound libraries.
#pragma once

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "apps/encoder/encoder_app.h"

namespace enc_test {

using namespace qel::encoder;

// Tests fill the maps before the call and read the recorded calls afterwards. Lookups use the bare
// file name, so "in/a.wav" and "a.wav" share one script entry, and no input file has to exist on
// disk.
class FakeEngine : public EncoderEngine {
 public:
  std::map<std::string, WaveFacts> facts;  // by file name; others: 44100 Hz mono 1000 frames
  std::map<std::string, LoopScan> scans;   // by file name
  std::vector<std::string> calls;          // "vok <in> -> <out> s-e t" / "vem ..." / "decode ..."
  std::vector<VokRun> vokRuns;
  std::vector<VemRun> vemRuns;
  std::map<std::string, int64_t> failWith;  // by file name: result to return
  bool stopRequested = false;

  WaveFacts Probe(const std::string& path) override {
    auto it = facts.find(FileName(path));
    if (it != facts.end()) return it->second;
    return WaveFacts{true, 44100, 1, 16, 1000};
  }
  LoopScan ScanLoop(const std::string& path) override {
    auto it = scans.find(FileName(path));
    return it == scans.end() ? LoopScan{} : it->second;
  }
  // The run is recorded before Finish looks at failWith, so a scripted failure still shows up in
  // vokRuns and calls.
  int64_t EncodeVok(const VokRun& run, const ProgressFn& progress) override {
    vokRuns.push_back(run);
    calls.push_back("vok " + FileName(run.input));
    return Finish(run.input, run.output, progress);
  }
  int64_t EncodeVem(const VemRun& run, const ProgressFn& progress) override {
    vemRuns.push_back(run);
    calls.push_back("vem " + FileName(run.input));
    return Finish(run.input, run.output, progress);
  }
  // Creates no file and reports no progress; only the recorded names tell a test what was decoded,
  // as in "decode song.VOK back.wav".
  int64_t Decode(const std::string& input, const std::string& output, const std::string&,
                 const ProgressFn&) override {
    calls.push_back("decode " + FileName(input) + " " + FileName(output));
    return 100;
  }
  // Only sets the flag. Finish does not look at it, so a row that has started still runs to its
  // end.
  void RequestStop() override { stopRequested = true; }

  static std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

 private:
  // A scripted failure returns before any progress or output, so the old output file keeps its
  // content. Otherwise the positive result 7 stands for an encoded size.
  int64_t Finish(const std::string& input, const std::string& output, const ProgressFn& progress) {
    auto it = failWith.find(FileName(input));
    if (it != failWith.end()) return it->second;
    // The same percentage is sent twice on purpose: the console test expects "Encoding... 50%"
    // just once, so the job has to drop repeats.
    progress(50);
    progress(50);
    progress(100);
    std::ofstream(output) << "encoded";
    return 7;
  }
};

// User answers are scripted ahead of time and questions are recorded, so a test can check both
// what was asked and how often.
class FakeUi : public EncoderWindowUi {
 public:
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<std::string> overwriteAsked;
  std::string console;
  // Answers are taken from the front. With {false, true} the first question gets no and the second
  // yes; after that the queue is empty and the default applies.
  std::deque<bool> yesNo;                  // default answer: yes
  std::deque<OverwriteAnswer> overwrite;   // default: Yes
  // Left empty, it acts as a save dialog that the user cancelled.
  std::optional<std::string> savePath;
  std::optional<std::string> openPath;
  std::vector<std::string> openFiles;
  std::optional<LoopDialog> loopDialogAnswer;
  std::optional<LoopDialog> loopDialogShown;
  std::vector<std::string> opened;
  std::vector<std::string> totals;
  std::string completedTitle;

  void ShowMessage(std::string_view text, MessageIcon) override { messages.emplace_back(text); }
  bool AskYesNo(std::string_view text) override {
    questions.emplace_back(text);
    if (yesNo.empty()) return true;
    bool answer = yesNo.front();
    yesNo.pop_front();
    return answer;
  }
  OverwriteAnswer AskOverwrite(std::string_view path) override {
    overwriteAsked.emplace_back(path);
    if (overwrite.empty()) return OverwriteAnswer::Yes;
    auto answer = overwrite.front();
    overwrite.pop_front();
    return answer;
  }
  // Joins both texts with a space, giving entries such as "50% (2/2)".
  void TotalProgress(int, std::string_view percent, std::string_view count) override {
    totals.push_back(std::string(percent) + " " + std::string(count));
  }
  void JobCompleted(std::string_view title) override { completedTitle = title; }
  // Text is appended unchanged, so the carriage returns that redraw the progress line stay visible
  // to the test.
  void Console(std::string_view text) override { console += text; }
  std::vector<std::string> AskOpenFiles(std::string_view) override { return openFiles; }
  std::optional<std::string> AskOpenFile(std::string_view) override { return openPath; }
  std::optional<std::string> AskSaveFile(std::string_view suggested, std::string_view) override {
    suggestedSave = suggested;
    return savePath;
  }
  bool OpenWithAssociatedProgram(std::string_view path) override {
    opened.emplace_back(path);
    return true;
  }
  std::optional<LoopDialog> EditLoopDialog(const LoopDialog& initial) override {
    loopDialogShown = initial;
    return loopDialogAnswer;
  }
  std::string suggestedSave;
};

// A fresh folder under the system temp folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("enc_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    // A process id can come round again, so a folder left by an earlier run that ended abruptly is
    // cleared first.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload does not throw on a file system error, which would end the program
    // if it left a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Ends in a slash, the form in which target rows and the output directory hold their folders.
  std::string Dir() const { return path_.generic_string() + "/"; }
  std::string operator/(const std::string& name) const { return (path_ / name).generic_string(); }

 private:
  // Tells apart several folders within one process; inline gives all test files that include this
  // header the same counter.
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

}  // namespace enc_test
