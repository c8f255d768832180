// Folders and the current folder as the programs ask for them.
#include "platform/folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/file.h"
#include "support/os_files.h"
#if QEL_TEST_POSIX
#include <sys/stat.h>

#include "support/unprivileged.h"
#endif

namespace {

// Path questions are checked against fixed names, with one table for POSIX and another for other
// systems, while questions about the disk are asked of scratch folders the tests fill themselves.
// The current folder has to end in a slash, and the relative path check relies on that by joining
// text directly. The last test is built only on POSIX and asks its questions as another user.
TEST(Folder, CurrentFolderAndAbsolutePaths) {
  const std::string cwd = qel::PlatCurrentFolder();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.back(), '/');
  EXPECT_EQ(qel::PlatAbsolutePath("a/../b/./c.wav"), cwd + "b/c.wav");
  EXPECT_EQ(qel::PlatAbsolutePath(qeltest::Rooted("x/y/../z.wav")), qeltest::Rooted("x/z.wav"));
}

TEST(Folder, AbsoluteNamesAreTheSystemsOwn) {
  struct Case {
    const char* path;
    bool absolute;
  };
#if QEL_TEST_POSIX
  const Case cases[] = {{"/", true}, {"/tmp/a.wav", true}, {"a/b.wav", false}, {"", false},
                        {"C:/a.wav", false}, {"game:/a.wav", false}};
#else
  // A drive letter needs a slash after its colon: C:a.wav is relative to that drive's current
  // folder, and /a.wav names no drive.
  const Case cases[] = {{"C:/a.wav", true},  {"z:\\a.wav", true}, {"\\\\host\\share", true}, {"//host/share", true},
                        {"C:a.wav", false},  {"/a.wav", false},  {"a/b.wav", false},   {"", false},
                        {"game:/a.wav", false}, {"1:/a.wav", false}};
#endif
  for (const Case& c : cases) EXPECT_EQ(qel::PlatIsAbsolutePath(c.path), c.absolute) << c.path;
  EXPECT_FALSE(qel::PlatIsAbsolutePath(nullptr));
  EXPECT_TRUE(qel::PlatIsAbsolutePath(qel::PlatAbsolutePath("a.wav").c_str()));
}

TEST(Folder, MakeFoldersAndAskWhatIsThere) {
  qeltest::Scratch tmp;
  const std::string deep = tmp / "one/two/three";
  EXPECT_FALSE(qel::PlatExists(deep));
  EXPECT_TRUE(qel::PlatMakeFolders(deep));
  EXPECT_TRUE(qel::PlatMakeFolders(deep)) << "an existing folder is fine";
  EXPECT_TRUE(qel::PlatIsFolder(deep));
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // asked about.
  std::ofstream(tmp / "file.txt") << "x";
  EXPECT_TRUE(qel::PlatExists(tmp / "file.txt"));
  EXPECT_FALSE(qel::PlatIsFolder(tmp / "file.txt"));
  EXPECT_FALSE(qel::PlatMakeFolders(tmp / "file.txt/sub"));
}

#if QEL_TEST_POSIX  // POSIX only: users and file modes
// As user 65534, so that the read-only folder refuses even a suite run as root.
TEST(Folder, WritableOnlyWhereThisUserMayCreateFiles) {
  qeltest::UnprivilegedScratch tmp;
  ASSERT_EQ(::mkdir((tmp / "ro").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir((tmp / "rw").c_str(), 0700), 0);
  // mkdir masks its mode with the umask, so 0777 is set separately to let other users create files
  // here.
  ASSERT_EQ(::chmod((tmp / "rw").c_str(), 0777), 0);
  // Each wrong answer adds its text, so an empty result means both folders were judged rightly.
  const std::string seen = qeltest::RunUnprivileged([&] {
    std::string wrong;
    if (qel::PlatPathWritable((tmp / "ro").c_str())) wrong += "read-only folder reported writable; ";
    if (!qel::PlatPathWritable((tmp / "rw").c_str())) wrong += "open folder reported read-only; ";
    return wrong;
  });
  EXPECT_EQ(seen, "");
}
#endif

}  // namespace
