// Internal to the encode run and the decode job: their shared settings, messages,
// progress, and the temporary output that replaces the real one only when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qel::vokrun {

// printf-style message to the application's callback.
void Message(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void Progress(int32_t percent);
const char* Keycode();
bool StopRequested();
void ClearStop();

// A file beside the output, named after it (the extension is kept last, so writers that
// choose the format by extension choose the same one). Removed unless committed.
class TempOutput {
 public:
  explicit TempOutput(const std::string& output);
  ~TempOutput();
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Renames the temporary file over the output. False when that fails.
  bool Commit();

 private:
  std::string output_;
  std::string path_;
  bool committed_ = false;
};

}  // namespace qel::vokrun
