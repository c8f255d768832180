// vokdemo's command line: help like every tool, and an argument that looks like an option
// is never taken as the output's name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tool_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kVokdemo = std::string(QEL_BIN_DIR) + "/vokdemo";

TEST(Vokdemo, HelpAndOptionLikeNamesWriteNothing) {
  const fs::path dir = fs::temp_directory_path() / ("qel_vokdemo_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* says;  // on standard output for status 0, else on standard error
  };
  const Row rows[] = {
      {{"--help"}, 0, "Usage: vokdemo"},
      {{"-h"}, 0, "Usage: vokdemo"},
      {{"--hlep"}, 2, "unknown option --hlep"},
      {{"-o"}, 2, "unknown option -o"},
      {{"out.vok", "--help"}, 0, "Usage: vokdemo"},
      {{"out.vok", "-x"}, 2, "unknown option -x"},
      {{}, 2, "Usage: vokdemo"},
      {{"a.vok", "b.vok"}, 2, "Usage: vokdemo"},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const auto& a : row.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const qeltest::ToolResult run = qeltest::RunTool({kVokdemo, dir.string(), row.args});
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE((row.status == 0 ? run.out : run.err).find(row.says), std::string::npos) << run.out << run.err;
    EXPECT_TRUE(fs::is_empty(dir)) << "a file was written";
  }
  // After "--" a name that starts with '-' is a file name.
  const qeltest::ToolResult run = qeltest::RunTool({kVokdemo, dir.string(), {"--", "-odd.vok"}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_GT(fs::file_size(dir / "-odd.vok"), 40u);
  fs::remove_all(dir);
}

}  // namespace
