// The koblink tool run as a user runs it, from a scratch folder holding two small inputs.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kob/kob_support.h"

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
  // `shellPrefix` runs first in the same shell (a ulimit, say).
  Result Run(const std::string& args, const std::string& shellPrefix = "") {
    const std::string cmd = "/bin/sh -c \"" + shellPrefix + "exec timeout -k 5 60 " + std::string(QEL_BIN_DIR) +
                            "/koblink " + args + "\" >" + (dir / "stdout") + " 2>" + (dir / "stderr");
    const int raw = std::system(cmd.c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir / "stdout"), ReadText(dir / "stderr")};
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
