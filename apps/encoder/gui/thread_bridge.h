// Carries the job's calls from its worker thread to the window thread. Questions and
// messages wait there for the user's answer; progress is posted and the worker goes on
// (a file's progress only when its percentage changed, so a long file cannot flood the
// window's queue).
#pragma once

#include <QObject>
#include <QPointer>
#include <string>

#include "apps/encoder/engine.h"

namespace qel::encoder::gui {

class ThreadBridgeUi : public EncoderUi {
 public:
  // window: an object living on the window thread; target: the window thread's user
  // interface. Both outlive every job that uses the bridge.
  ThreadBridgeUi(QObject* window, EncoderUi& target) : window_(window), target_(target) {}

  // Any thread. On the window thread itself the calls go straight through.
  void ShowMessage(std::string_view text, MessageIcon icon) override;
  bool AskYesNo(std::string_view text) override;
  OverwriteAnswer AskOverwrite(std::string_view outputPath) override;
  void TotalProgress(int percent, std::string_view percentText, std::string_view countText) override;
  void FileStarted(std::string_view inputPath) override;
  void FileProgress(int percent, std::string_view percentText) override;
  void JobCompleted(std::string_view title) override;
  void Console(std::string_view text) override;
  void LibraryMessage(std::string_view text) override;

  // The worker thread, before a job: forget the last file percentage posted.
  void ResetProgress() { lastFilePercent_ = -1; }

 private:
  template <typename F>
  auto Wait(F&& call);
  template <typename F>
  void Post(F&& call);

  QObject* window_;
  EncoderUi& target_;
  int lastFilePercent_ = -1;  // worker thread only
};

}  // namespace qel::encoder::gui
