// --version on every program of the suite: its name and the one version of the build on
// standard output, status 0, nothing else; --help its usage, status 0; the window programs
// both without a display (manual pages are made from the two).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/tool_process.h"

namespace {

struct Row {
  const char* program;
  bool window;
};
constexpr Row kPrograms[] = {
    {"vokplayer", false}, {"vokencoder", false}, {"vokinfo", false},   {"vokdemo", false}, {"vunmaker", false},
    {"koblink", false},   {"VokPlayer", true},   {"VokEncoder", true}, {"VunMaker", true}, {"KobLink", true},
};

// A window program that tried to open a window would fail: there is no display.
void ForgetDisplay() {
#if QEL_TEST_POSIX
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
#endif
}

TEST(Version, EveryProgramAnswers) {
  ForgetDisplay();
  for (const Row& row : kPrograms) {
    SCOPED_TRACE(row.program);
    const std::string path = std::string(QEL_BIN_DIR) + "/" + row.program;
    if (row.window && ::access(path.c_str(), X_OK) != 0) continue;  // built only where Qt 6 is
    const qeltest::ToolResult run = qeltest::RunTool({path, ::testing::TempDir(), {"--version"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string(row.program) + " " + QEL_VERSION + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(Help, EveryProgramPrintsItsUsage) {
  ForgetDisplay();
  for (const Row& row : kPrograms) {
    SCOPED_TRACE(row.program);
    const std::string path = std::string(QEL_BIN_DIR) + "/" + row.program;
    if (row.window && ::access(path.c_str(), X_OK) != 0) continue;
    const qeltest::ToolResult run = qeltest::RunTool({path, ::testing::TempDir(), {"--help"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The usage line names the program (some print the path they were started by).
    const size_t usage = run.out.find("sage: ");
    ASSERT_NE(usage, std::string::npos) << run.out;
    const std::string line = run.out.substr(usage, run.out.find('\n', usage) - usage);
    EXPECT_NE(line.find(row.program), std::string::npos) << line;
  }
}

}  // namespace
