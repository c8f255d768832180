// An output that cannot be written, through the real engine: the box keeps its own text and
// adds the file with the system's reason ("No space left on device"); the library's own
// lines stay out of it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "apps/encoder/real_engine.h"
#include "encoder/fakes.h"
#include "support/full_disk.h"

namespace enc_test {
namespace {

const std::string kExamples = QEL_EXAMPLES_DIR "/";

// A library's coded line: "failed[3].", "ret = 0", a message code "E2006...".
bool LooksCoded(const std::string& text) {
  if (text.find("ret =") != std::string::npos) return true;
  if (text.size() > 1 && text[0] == 'E' && std::isdigit(static_cast<unsigned char>(text[1]))) return true;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '[' && std::isdigit(static_cast<unsigned char>(text[i + 1])) && text[i + 2] == ']') return true;
  }
  return false;
}

TEST(WriteFailure, AFullDiskIsNamedInTheBox) {
  TempDir tmp;
  std::string why;
  const std::string full = qeltest::FullDiskFolder(tmp / "", &why);
  if (full.empty()) GTEST_SKIP() << why;
  const struct {
    int format;
    const char* output;
  } cases[] = {{kFormatVok, "speech.vok"}, {kFormatVem, "speech.vem"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> library;
    RealEngine engine([&library](const std::string& text) { library.push_back(text); });
    FakeUi ui;
    EncoderApp app{engine, ui};
    app.SetOutputDirectory(full + "/");
    app.SetFormat(c.format);
    app.OfferTarget(kExamples + "speech.wav");
    const auto report = app.EncodeNow();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->end, JobEnd::Failed);
    const std::string output = full + "/" + c.output;
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back(),
              "Failed in the writing in to the file.\r\n\"" + output + "\"\r\n" + output + ": No space left on device");
    for (const std::string& text : ui.messages) EXPECT_FALSE(LooksCoded(text)) << text;
    EXPECT_FALSE(library.empty()) << "the run's own line goes to the log";
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  qeltest::ReleaseFullDisk(full);
}

}  // namespace
}  // namespace enc_test
