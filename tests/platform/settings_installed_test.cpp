// An installed program keeps its settings in the config folder even where it could write
// beside itself (a suite run as root can write into the install folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/settings_dir.h"
#include "support/os_files.h"

namespace {

#if QEL_TEST_POSIX  // POSIX only: the system's program folders
TEST(SettingsFolder, InstalledProgramNeverWritesBesideItself) {
  qeltest::Scratch tmp;
  const std::string installed = qel::PlatInstalledProgramFolder();
  ASSERT_EQ(installed.back(), '/');
  const std::string xdg = tmp / "xdg";
  EXPECT_EQ(qel::PlatSettingsFolderFor(installed, "Tool", xdg.c_str(), nullptr), xdg + "/Tool/");
  // Without the trailing separator it is the same folder.
  EXPECT_EQ(qel::PlatSettingsFolderFor(installed.substr(0, installed.size() - 1), "Tool", xdg.c_str(), nullptr),
            xdg + "/Tool/");
  // Where the Debian package puts the programs, whatever this build's prefix.
  EXPECT_EQ(qel::PlatSettingsFolderFor("/usr/bin", "Tool", xdg.c_str(), nullptr), xdg + "/Tool/");
}
#endif

// Installed under a prefix other than the configured one (`cmake --install --prefix
// ~/.local`): the README beside the programs' folder tells, so nothing is written there.
// The same folder without an installed README is a copied program and keeps its settings.
TEST(SettingsFolder, AnInstallUnderAnyPrefixNeverWritesBesideItself) {
  qeltest::Scratch tmp;
  const std::string prefix = tmp / "home/.local";
  const std::string bin = prefix + "/" + QEL_TEST_REL_BINDIR;
  std::filesystem::create_directories(bin);
  const std::string xdg = tmp / "xdg";
  EXPECT_EQ(qel::PlatSettingsFolderFor(bin, "Tool", xdg.c_str(), nullptr), bin + "/");
  EXPECT_FALSE(qel::PlatIsInstallLayout(bin));
  std::filesystem::create_directories(prefix + "/" + QEL_TEST_REL_DOCDIR);
  std::ofstream(prefix + "/" + QEL_TEST_REL_DOCDIR + "/README.md") << "readme";
  EXPECT_TRUE(qel::PlatIsInstallLayout(bin));
  EXPECT_TRUE(qel::PlatIsInstallLayout(bin + "/"));
  EXPECT_EQ(qel::PlatSettingsFolderFor(bin, "Tool", xdg.c_str(), nullptr), xdg + "/Tool/");
  // Only the programs' folder itself: a folder below it is not the install's.
  std::filesystem::create_directories(bin + "/sub");
  EXPECT_FALSE(qel::PlatIsInstallLayout(bin + "/sub"));
}

}  // namespace
