#include "apps/encoder/encoder_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/text_util.h"
#include "platform/settings_dir.h"

namespace qel::encoder {

namespace {

std::vector<std::string> ReadLines(const std::string& path, bool& opened) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  opened = static_cast<bool>(in);
  if (!opened) return lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Line i (0-based) or "" when the file is shorter.
const std::string& LineAt(const std::vector<std::string>& lines, size_t i) {
  static const std::string kEmpty;
  return i < lines.size() ? lines[i] : kEmpty;
}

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
  settings.dcCompatible = static_cast<int>(std::clamp<int64_t>(ToInt(LineAt(lines, 2)), -2147483647, 2147483647));
  settings.keepAfterLoopEnd = ZeroOrOne(LineAt(lines, 3));
  return true;
}

bool SaveSettingsFile(const std::string& path, const StoredSettings& settings) {
  std::ostringstream text;
  text << (settings.keycode == msg::kNoKeycode ? std::string() : settings.keycode) << '\n'
       << settings.hidden << '\n'
       << settings.dcCompatible << '\n'
       << settings.keepAfterLoopEnd << '\n'
       << "[EOF]\n";
  return WriteFileAtomically(path, text.str(), true);
}

bool WriteFileAtomically(const std::string& path, const std::string& text, bool privateFile) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());  // created 0600
  if (fd < 0) return false;
  if (!privateFile) fchmod(fd, 0644);
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

bool WriteProjectFile(const std::string& path, const ProjectData& project) {
  std::ostringstream text;
  text << msg::kProjectHead << '\n' << project.outputDir << '\n' << project.keycodeText << '\n';
  for (const auto& digit : project.digits) text << digit << '\n';
  text << project.paths.size() << '\n';
  for (const auto& p : project.paths) text << p << '\n';
  for (size_t i = 0; i < project.paths.size(); ++i) {
    text << (i < project.loops.size() ? project.loops[i] : std::string()) << '\n';
  }
  text << msg::kProjectTail << '\n';
  // The project holds the keycode in the clear, so it is kept owner-only.
  return WriteFileAtomically(path, text.str(), true);
}

bool ReadProjectFile(const std::string& path, ProjectData& project) {
  bool opened = false;
  const std::vector<std::string> lines = ReadLines(path, opened);
  if (!opened) return false;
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
  for (size_t i = 0; i < digits.size(); ++i) digits[i] = LineAt(lines, i);
  return true;
}

}  // namespace qel::encoder
