// The koblink tool run as a user runs it, from a scratch folder holding two small inputs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kob/kob_support.h"
#include "support/shell.h"

namespace kobtest {

struct Result {
  int status;
  std::string out;
  std::string err;
};

class KoblinkRun : public testing::Test {
 protected:
  KoblinkRun() {
    WriteFile(dir / "a.vok", Pattern(3000, 1));
    WriteFile(dir / "b.vok", Pattern(10, 2));
  }
  // Runs koblink with `args` (shell words) under a time limit, so a hang fails the test;
  // `shellPrefix` runs first in a shell of its own (a ulimit, say: POSIX only).
  Result Run(const std::string& args, const std::string& shellPrefix = "") {
    const std::string tool = qeltest::ShellTimeLimit(60) + qeltest::ShellProgram(std::string(QEL_BIN_DIR) + "/koblink");
    const std::string cmd = (shellPrefix.empty() ? tool + " " + args
                                                 : "/bin/sh -c \"" + shellPrefix + "exec " + tool + " " + args + "\"") +
                            " >" + (dir / "stdout") + " 2>" + (dir / "stderr");
    const int raw = qeltest::ShellSystem(cmd);
    Result r{qeltest::ShellStatus(raw), qeltest::ConsoleText(ReadText(dir / "stdout")),
             qeltest::ConsoleText(ReadText(dir / "stderr"))};
    std::filesystem::remove(dir / "stdout");
    std::filesystem::remove(dir / "stderr");
    return r;
  }
  std::string D(const std::string& name) const { return dir / name; }
  std::vector<uint8_t> Archive(const std::string& name) const { return ReadFile(dir / name); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir;
};

}  // namespace kobtest
