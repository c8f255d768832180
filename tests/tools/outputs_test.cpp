// What every command-line tool does with an output name it must not replace: a device or
// a FIFO at the name (or a link to one), or one of its own inputs. Each refuses before any
// work, names the output, exits 1, and leaves the name and every other file as they were.
#include <gtest/gtest.h>

#include "support/test_system.h"  // before the system headers it chooses
#if QEL_TEST_POSIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tool_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(QEL_BIN_DIR) + "/";

[[maybe_unused]] std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ToolOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qel_tools_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "enc");
    fs::copy_file(std::string(QEL_EXAMPLES_DIR) + "/speech.wav", dir_ / "speech.wav");
    const qeltest::ToolResult made = qeltest::RunTool({kBin + "vokencoder", dir_.string(), {D("speech.wav")}});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(fs::exists(dir_ / "speech.vok"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string D(const std::string& name) const { return (dir_ / name).generic_string(); }

  // Every name in the folder (and its subfolder), with what it is.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const fs::file_status st = fs::symlink_status(e.path());
      std::string kind = std::to_string(static_cast<int>(st.type()));
      if (st.type() == fs::file_type::symlink) kind += ">" + fs::read_symlink(e.path()).string();
      if (st.type() == fs::file_type::regular) kind += ":" + std::to_string(fs::file_size(e.path()));
      names.push_back(fs::relative(e.path(), dir_).string() + " " + kind);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  struct Row {
    const char* tool;
    std::string output;  // the name as the tool is given it (or makes it)
    std::vector<std::string> args;
  };

  // One run per tool and output, the name taken by a FIFO, then by a link to a device.
  std::vector<Row> Rows() const {
    return {
        {"vokplayer", D("out.wav"), {"--render", D("out.wav"), D("speech.vok")}},
        {"vokencoder", D("out.wav"), {"--decode", D("speech.vok"), D("out.wav")}},
        {"vokencoder", D("enc/speech.vok"), {D("speech.wav"), "-odir=" + D("enc")}},
        {"vunmaker", D("out.vun"), {"-o", D("out.vun"), D("speech.wav")}},
        {"koblink", D("out.kob"), {"-o", D("out.kob"), D("speech.vok")}},
        {"koblink", D("out.h"), {"-o", D("k.kob"), "--header", D("out.h"), D("speech.vok")}},
        {"koblink", D("out.klg"), {"-o", D("k.kob"), "--log", D("out.klg"), D("speech.vok")}},
        {"vokdemo", D("out.vok"), {D("out.vok")}},
    };
  }

  fs::path dir_;
};

#if QEL_TEST_POSIX  // POSIX only: FIFOs and devices
TEST_F(ToolOutputs, ADeviceOrAFifoAtTheNameIsNeverReplaced) {
  for (const bool fifo : {true, false}) {
    for (const Row& r : Rows()) {
      SCOPED_TRACE(std::string(r.tool) + " -> " + r.output + (fifo ? " (a FIFO)" : " (a link to /dev/null)"));
      fs::remove(r.output);
      if (fifo) {
        ASSERT_EQ(::mkfifo(r.output.c_str(), 0600), 0);
      } else {
        fs::create_symlink("/dev/null", r.output);
      }
      const std::vector<std::string> before = Listing();
      const qeltest::ToolResult run = qeltest::RunTool({kBin + r.tool, dir_.string(), r.args});
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      EXPECT_NE(run.err.find(r.output + " is not a regular file"), std::string::npos) << run.err;
      EXPECT_EQ(Listing(), before);
      fs::remove(r.output);
    }
  }
}
#endif

// The output is one of the inputs, by its own name or through a link: refused before the
// input could be replaced.
#if QEL_TEST_POSIX  // POSIX only: symbolic links
TEST_F(ToolOutputs, AnOutputThatIsAnInputIsRefused) {
  fs::create_symlink(dir_ / "speech.wav", dir_ / "link.vun");
  fs::create_symlink(dir_ / "speech.wav", dir_ / "enc/speech.vok");
  const Row rows[] = {
      {"vokplayer", D("speech.vok"), {"--render", D("speech.vok"), D("speech.vok")}},
      {"vokencoder", D("speech.vok"), {"--decode", D("speech.vok"), D("speech.vok")}},
      {"vokencoder", D("enc/speech.vok"), {D("speech.wav"), "-odir=" + D("enc")}},
      {"vunmaker", D("link.vun"), {"-o", D("link.vun"), D("speech.wav")}},
  };
  const std::vector<std::string> before = Listing();
  const std::string vok = ReadAll(dir_ / "speech.vok");
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.tool) + " -> " + r.output);
    const qeltest::ToolResult run = qeltest::RunTool({kBin + r.tool, dir_.string(), r.args});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(r.output + " is one of the input files"), std::string::npos) << run.err;
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(ReadAll(dir_ / "speech.vok"), vok);
  }
}
#endif

}  // namespace
