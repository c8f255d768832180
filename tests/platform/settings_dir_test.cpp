// The settings folder: beside the program when writable, else the XDG config folder.
#include "platform/settings_dir.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/folder.h"
#include "support/os_files.h"
#if QEL_TEST_POSIX
#include <sys/stat.h>

#include "support/unprivileged.h"
#endif

namespace {

#if QEL_TEST_POSIX
int ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}
#endif

TEST(SettingsFolder, ProgramFolderHoldsThisTest) {
  const std::string folder = qel::PlatProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(qel::PlatAbsolutePath(folder), folder) << "an absolute name";
}

TEST(SettingsFolder, BesideTheProgramWhenWritable) {
  qeltest::Scratch tmp;
  ASSERT_TRUE(qel::PlatMakeFolders(tmp / "bin"));
  EXPECT_EQ(qel::PlatSettingsFolderFor(tmp / "bin", "Tool", (tmp / "xdg").c_str(), nullptr), tmp.Dir() + "bin/");
  EXPECT_EQ(qel::PlatSettingsFolderFor(tmp.Dir(), "Tool", (tmp / "xdg").c_str(), nullptr), tmp.Dir());
  EXPECT_FALSE(qel::PlatExists(tmp / "xdg")) << "nothing is made when the program's folder serves";
}

#if QEL_TEST_POSIX  // POSIX only: users and file modes (Windows: windows_console_test.cpp)
// Run as user 65534, so the read-only program folder stops even a suite run as root.
TEST(SettingsFolder, ReadOnlyProgramFolderFallsBackToTheConfigFolder) {
  qeltest::UnprivilegedScratch tmp;
  ASSERT_EQ(::mkdir((tmp / "bin").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir((tmp / "home").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((tmp / "home").c_str(), 0777), 0);
  const std::string bin = tmp / "bin";
  const std::string xdg = tmp / "xdg/deeper";  // missing levels are made too
  const std::string home = tmp / "home";
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {xdg.c_str(), home.c_str(), xdg + "/Tool/"},
      {"relative/cfg", home.c_str(), home + "/.config/Tool/"},  // ignored, as the XDG rules say
      {"", home.c_str(), home + "/.config/Tool/"},
      {nullptr, home.c_str(), home + "/.config/Tool/"},
      {nullptr, nullptr, bin + "/"},  // nowhere else to look: read beside the program
      {"relative", "also-relative", bin + "/"},
  };
  for (const Case& c : cases) {
    const std::string seen = qeltest::RunUnprivileged([&] {
      const std::string got = qel::PlatSettingsFolderFor(bin, "Tool", c.xdg, c.home);
      return got == c.expected ? std::string() : "got " + got;
    });
    EXPECT_EQ(seen, "") << "XDG_CONFIG_HOME=" << (c.xdg ? c.xdg : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
  }
  // Made owner-only (the settings may hold a keycode).
  EXPECT_EQ(ModeOf(xdg + "/Tool"), 0700);
  EXPECT_EQ(ModeOf(xdg), 0700);
  EXPECT_EQ(ModeOf(home + "/.config/Tool"), 0700);
}
#endif

}  // namespace
