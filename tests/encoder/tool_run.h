// Runs a built command-line tool as a user would, in a scratch folder, and captures what
// it says and its exit status.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audiofile/brok.h"
#include "encoder/fakes.h"
#include "support/shell.h"

namespace enc_test {

inline const std::string kBin = std::string(QEL_BIN_DIR) + "/";

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes a file, making its folders.
inline void Put(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sample frames of a WAV/AIFF file as the reader sees them, -1 when it refuses the file.
inline int64_t Frames(const std::string& path) {
  BrokHandle h = BROK_OpenRead(path.c_str());
  if (h == nullptr) return -1;
  const int64_t frames = BROK_GetNumSamples(h);
  BROK_Close(h);
  return frames;
}

inline std::string Quote(const std::string& arg) { return qeltest::ShellQuote(arg); }

// Runs a tool in dir with the given arguments; captures its exit status and output (in
// dir's stdout.txt and stderr.txt). stdoutTo, when given, is the shell redirection of
// standard output instead (">/dev/full", ">&-").
inline ToolRun Tool(const TempDir& dir, const std::string& tool, const std::vector<std::string>& args,
                    const std::string& stdoutTo = std::string()) {
  // Under a time limit: a tool that hangs fails the test (status 124) instead of stalling it.
  std::string command = qeltest::ShellInFolder(dir.Dir()) + qeltest::ShellTimeLimit() +
                        qeltest::ShellProgram(kBin + tool);
  for (const auto& a : args) command += " " + Quote(a);
  command += (stdoutTo.empty() ? " >" + Quote(dir / "stdout.txt") : " " + stdoutTo) + " 2>" + Quote(dir / "stderr.txt");
  ToolRun run;
  const int raw = std::system(command.c_str());
  run.status = qeltest::ShellStatus(raw);
  run.out = stdoutTo.empty() ? qeltest::ConsoleText(Slurp(dir / "stdout.txt")) : std::string();
  run.err = qeltest::ConsoleText(Slurp(dir / "stderr.txt"));
  return run;
}

}  // namespace enc_test
