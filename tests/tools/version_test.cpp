// --version on every program of the suite: its name and the one version of the build on
// standard output, status 0, nothing else; the window programs without a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/tool_process.h"

namespace {

TEST(Version, EveryProgramAnswers) {
  // A window program that tried to open a window would fail here: there is no display.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  struct Row {
    const char* program;
    bool window;
  };
  const Row rows[] = {
      {"vokplayer", false}, {"vokencoder", false}, {"vokinfo", false},   {"vokdemo", false}, {"vunmaker", false},
      {"koblink", false},   {"VokPlayer", true},   {"VokEncoder", true}, {"VunMaker", true}, {"KobLink", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    const std::string path = std::string(QEL_BIN_DIR) + "/" + row.program;
    if (row.window && ::access(path.c_str(), X_OK) != 0) continue;  // built only where Qt 6 is
    const qeltest::ToolResult run = qeltest::RunTool({path, ::testing::TempDir(), {"--version"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string(row.program) + " " + QEL_VERSION + "\n");
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
