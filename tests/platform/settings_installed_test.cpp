// An installed program keeps its settings in the config folder even where it could write
// beside itself (a suite run as root can write into the install folder).
#include <gtest/gtest.h>

#include <string>

#include "platform/settings_dir.h"
#include "support/unprivileged.h"

namespace {

TEST(SettingsFolder, InstalledProgramNeverWritesBesideItself) {
  qeltest::UnprivilegedScratch tmp;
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

}  // namespace
