/*
 * Turns numbers and paths into the maker's display text: Format does the printf-style work,
 * GroupDigits sets the commas, and the percent and status lines are built from them.
 */
#include "apps/maker/maker_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace qel::maker {

std::string GroupDigits(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Seven digits get a comma before indexes 1 and 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its va_list, so it gets a copy and args stays fresh for the writing
  // pass.
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<size_t>(std::max(length, 0)));
  return out;
}

std::string PercentText(double percent) { return Format("%5.1f", std::clamp(percent, 0.0, 100.0)) + "%"; }

std::string EncodingStatus(const std::string& path, uint64_t bytesWritten) {
  return "Encoding... \"" + path + "\" " + GroupDigits(bytesWritten / 1024) + "KB";
}

std::string DoneStatus(const std::string& path, uint64_t bytesWritten) {
  return "Done: " + path + " (" + GroupDigits(bytesWritten / 1024) + " KB)";
}

}  // namespace qel::maker
