// Folders and the current folder as the programs ask for them.
#include "platform/folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/unprivileged.h"

namespace {

TEST(Folder, CurrentFolderAndAbsolutePaths) {
  const std::string cwd = qel::PlatCurrentFolder();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.back(), '/');
  EXPECT_EQ(qel::PlatAbsolutePath("a/../b/./c.wav"), cwd + "b/c.wav");
  EXPECT_EQ(qel::PlatAbsolutePath("/x/y/../z.wav"), "/x/z.wav");
}

TEST(Folder, MakeFoldersAndAskWhatIsThere) {
  qeltest::UnprivilegedScratch tmp;
  const std::string deep = tmp / "one/two/three";
  EXPECT_FALSE(qel::PlatExists(deep));
  EXPECT_TRUE(qel::PlatMakeFolders(deep));
  EXPECT_TRUE(qel::PlatMakeFolders(deep)) << "an existing folder is fine";
  EXPECT_TRUE(qel::PlatIsFolder(deep));
  std::ofstream(tmp / "file.txt") << "x";
  EXPECT_TRUE(qel::PlatExists(tmp / "file.txt"));
  EXPECT_FALSE(qel::PlatIsFolder(tmp / "file.txt"));
  EXPECT_FALSE(qel::PlatMakeFolders(tmp / "file.txt/sub"));
}

}  // namespace
