/*
 * Turns each user-interface call into a lambda that owns copies of its text and runs it on the
 * thread window_ lives on. Wait blocks the caller until the lambda has run and hands back its
 * result; Post queues it and returns at once. Both use the same receiver, so a question asked
 * after progress calls appears after them.
 */
#include "apps/encoder/gui/thread_bridge.h"

#include <QThread>

namespace qel::encoder::gui {

template <typename F>
auto ThreadBridgeUi::Wait(F&& call) {
  using R = decltype(call());
  // A blocking queued call made from the receiver's own thread would deadlock, so this case runs
  // the call directly.
  if (QThread::currentThread() == window_->thread()) return call();
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(window_, std::forward<F>(call), Qt::BlockingQueuedConnection);
  } else {
    R result{};
    QMetaObject::invokeMethod(window_, std::forward<F>(call), Qt::BlockingQueuedConnection, &result);
    return result;
  }
}

template <typename F>
void ThreadBridgeUi::Post(F&& call) {
  // Off the window thread the call runs later, through the captured this, so the bridge must still
  // exist then.
  if (QThread::currentThread() == window_->thread()) {
    call();
    return;
  }
  QMetaObject::invokeMethod(window_, std::forward<F>(call), Qt::QueuedConnection);
}

void ThreadBridgeUi::ShowMessage(std::string_view text, MessageIcon icon) {
  Wait([this, t = std::string(text), icon] { target_.ShowMessage(t, icon); });
}

bool ThreadBridgeUi::AskYesNo(std::string_view text) {
  return Wait([this, t = std::string(text)] { return target_.AskYesNo(t); });
}

OverwriteAnswer ThreadBridgeUi::AskOverwrite(std::string_view outputPath) {
  return Wait([this, p = std::string(outputPath)] { return target_.AskOverwrite(p); });
}

void ThreadBridgeUi::TotalProgress(int percent, std::string_view percentText, std::string_view countText) {
  Post([this, percent, p = std::string(percentText), c = std::string(countText)] {
    target_.TotalProgress(percent, p, c);
  });
}

void ThreadBridgeUi::FileStarted(std::string_view inputPath) {
  // Without this reset, a new file whose first percentage equals the last one posted for the
  // previous file would have that update dropped.
  lastFilePercent_ = -1;
  Post([this, p = std::string(inputPath)] { target_.FileStarted(p); });
}

void ThreadBridgeUi::FileProgress(int percent, std::string_view percentText) {
  if (percent == lastFilePercent_) return;
  lastFilePercent_ = percent;
  Post([this, percent, p = std::string(percentText)] { target_.FileProgress(percent, p); });
}

void ThreadBridgeUi::JobCompleted(std::string_view title) {
  Post([this, t = std::string(title)] { target_.JobCompleted(t); });
}

void ThreadBridgeUi::Console(std::string_view text) {
  Post([this, t = std::string(text)] { target_.Console(t); });
}

void ThreadBridgeUi::LibraryMessage(std::string_view text) {
  Post([this, t = std::string(text)] { target_.LibraryMessage(t); });
}

}  // namespace qel::encoder::gui
