/*
 * Reads and writes line-based text files in which a value is known only by its line position, so
 * each reader and its writer must keep the same line order. Loading goes through ReadLines, which
 * splits the whole file, and LineAt, which turns a missing line into an empty one, so a short file
 * loads with blanks instead of failing. Saving builds the full text in memory and passes it to
 * WriteFileAtomically. PatternFileProblem is the strict counterpart: it stores nothing and only
 * judges the content.
 */
#include "apps/encoder/encoder_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/text_util.h"
#include "platform/file.h"
#include "platform/outfile.h"
#include "platform/settings_dir.h"

namespace qel::encoder {

namespace {

// Settings, project and pattern files are small; anything larger is cut off.
constexpr int64_t kMaxTextFileBytes = int64_t{16} << 20;

// An empty file and an unreadable one both give no lines; only `opened` tells them apart.
std::vector<std::string> ReadLines(const std::string& path, bool& opened, qel::PlatOpenError* why = nullptr) {
  std::vector<std::string> lines;
  std::string text;
  opened = qel::PlatFileReadWhole(path.c_str(), &text, kMaxTextFileBytes, why);
  if (!opened) return lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Dropping the carriage return makes CRLF and LF files read alike.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The moved-from string can be reused because getline clears it before filling it.
    lines.push_back(std::move(line));
  }
  return lines;
}

// Line i (0-based) or "" when the file is shorter.
const std::string& LineAt(const std::vector<std::string>& lines, size_t i) {
  // Static because a reference is returned; a local string would be gone by the time the caller
  // reads it.
  static const std::string kEmpty;
  return i < lines.size() ? lines[i] : kEmpty;
}

// Every value but 1 becomes 0, so a stored 2 counts as off.
int ZeroOrOne(const std::string& text) {
  const int64_t value = ToInt(text);
  return value == 1 ? 1 : 0;
}

}  // namespace

std::string SettingsFilePath() { return PlatSettingsFolder(kSettingsFolderName) + kSettingsFileName; }

bool LoadSettingsFile(const std::string& path, StoredSettings& settings) {
  bool opened = false;
  const std::vector<std::string> lines = ReadLines(path, opened);
  if (!opened) return false;
  settings.keycode = LineAt(lines, 0);
  settings.hidden = ZeroOrOne(LineAt(lines, 1));
  // Clamped while still 64 bits wide, so the narrowing cannot change the value: 3000000000 becomes
  // 2147483647.
  settings.dcCompatible = static_cast<int>(std::clamp<int64_t>(ToInt(LineAt(lines, 2)), -2147483647, 2147483647));
  settings.keepAfterLoopEnd = ZeroOrOne(LineAt(lines, 3));
  return true;
}

bool SaveSettingsFile(const std::string& path, const StoredSettings& settings) {
  std::ostringstream text;
  // The "(none)" placeholder is stored as an empty line; otherwise it would load back as a real
  // keycode. The four values follow the line order LoadSettingsFile expects.
  text << (settings.keycode == msg::kNoKeycode ? std::string() : settings.keycode) << '\n'
       << settings.hidden << '\n'
       << settings.dcCompatible << '\n'
       << settings.keepAfterLoopEnd << '\n'
       << "[EOF]\n";
  return WriteFileAtomically(path, text.str(), true);
}

bool WriteFileAtomically(const std::string& path, const std::string& text, bool privateFile, int* error) {
  qel::OutFile out(path.c_str(), privateFile ? qel::kPlatOutOwnerOnly : 0u);
  // Commit runs only after a complete Append, and `error` is left untouched on success.
  if (out.Append(text.data(), static_cast<int64_t>(text.size())) && out.Commit()) return true;
  if (error != nullptr) *error = out.error();
  return false;
}

bool WriteProjectFile(const std::string& path, const ProjectData& project, int* error) {
  std::ostringstream text;
  text << msg::kProjectHead << '\n' << project.outputDir << '\n' << project.keycodeText << '\n';
  for (const auto& digit : project.digits) text << digit << '\n';
  text << project.paths.size() << '\n';
  for (const auto& p : project.paths) text << p << '\n';
  // Writes one loop line per path even when `loops` is shorter, because the reader finds the loop
  // lines by counting from the paths.
  for (size_t i = 0; i < project.paths.size(); ++i) {
    text << (i < project.loops.size() ? project.loops[i] : std::string()) << '\n';
  }
  text << msg::kProjectTail << '\n';
  // The project holds the keycode in the clear, so it is kept owner-only.
  return WriteFileAtomically(path, text.str(), true, error);
}

bool ReadProjectFile(const std::string& path, ProjectData& project, int* error) {
  bool opened = false;
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  // Cleared first so that an error left by an earlier call is not reported as this one's; if it is
  // still 0 after the failure, EIO stands in.
  errno = 0;
  const std::vector<std::string> lines = ReadLines(path, opened, &why);
  if (!opened) {
    const int reason = errno != 0 ? errno : EIO;
    if (error != nullptr) *error = why == qel::PlatOpenError::kNotRegular ? EINVAL : reason;
    return false;
  }
  project.outputDir = LineAt(lines, 1);
  project.keycodeText = LineAt(lines, 2);
  for (size_t i = 0; i < project.digits.size(); ++i) project.digits[i] = LineAt(lines, 3 + i);
  constexpr size_t kCountLine = 3 + kPatternLength;
  int64_t count = ToInt(LineAt(lines, kCountLine));
  // Lines past the end read as empty and add nothing, so a huge count needs no more
  // passes than the file has lines.
  const int64_t available = static_cast<int64_t>(lines.size());
  count = std::clamp<int64_t>(count, 0, available);
  project.paths.clear();
  project.loops.clear();
  const size_t n = static_cast<size_t>(count);
  for (size_t k = 0; k < n; ++k) {
    project.paths.push_back(LineAt(lines, kCountLine + 1 + k));
    project.loops.push_back(LineAt(lines, kCountLine + 1 + n + k));
  }
  return true;
}

bool WritePatternFile(const std::string& path, const std::array<std::string, kPatternLength>& digits) {
  std::string text;
  for (const auto& digit : digits) text += digit + "\r\n";
  return WriteFileAtomically(path, text, false);
}

bool ReadPatternFile(const std::string& path, std::array<std::string, kPatternLength>& digits) {
  bool opened = false;
  const std::vector<std::string> lines = ReadLines(path, opened);
  if (!opened) return false;
  // Takes the lines as they are, without checking for digits, and sets entries past the end of the
  // file to empty.
  for (size_t i = 0; i < digits.size(); ++i) digits[i] = LineAt(lines, i);
  return true;
}

std::string PatternFileProblem(const std::string& path) {
  bool opened = false;
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  const std::vector<std::string> lines = ReadLines(path, opened, &why);
  if (!opened) {
    return path + std::string(why == qel::PlatOpenError::kNotRegular ? msg::kPatternNotRegular : msg::kNotFoundSuffix);
  }
  const auto isDigit = [](const std::string& line) { return line.size() == 1 && line[0] >= '0' && line[0] <= '9'; };
  for (size_t i = 0; i < lines.size(); ++i) {
    // The first 32 lines must be exactly one digit, so "07" or " 7" fails; anything after them
    // must be blank.
    const bool fits = i < kPatternLength ? isDigit(lines[i]) : lines[i].empty();
    if (!fits) return path + std::string(msg::kPatternInvalid);
  }
  // Catches a file whose lines all passed but are too few, such as 31 digits or none at all.
  if (lines.size() < kPatternLength) return path + std::string(msg::kPatternInvalid);
  return std::string();
}

}  // namespace qel::encoder
