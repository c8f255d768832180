// Records every text delivered through the process-wide error callback, so tests can
// compare exact messages. Install one per test; it restores the silent callback on exit.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/qelerr.h"

namespace qeltest {

class MessageLog {
 public:
  MessageLog() { QELERR_SetCallback(&MessageLog::Record, this); }
  ~MessageLog() { QELERR_SetCallback(nullptr, nullptr); }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return texts_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    texts_.clear();
  }

 private:
  static void Record(void* obj, const char* text) {
    auto* self = static_cast<MessageLog*>(obj);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->texts_.emplace_back(text);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace qeltest
