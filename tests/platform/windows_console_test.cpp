// What only Windows has of the console, the paths and the settings folder: keys read from
// the console input, drive-letter paths, the application-data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/outfile.h"
#include "platform/settings_dir.h"
#include "platform/terminal.h"
#include "support/os_files.h"

namespace {

std::atomic<int> g_stops{0};
void OnStop(int) { ++g_stops; }

std::vector<int> KeysWaiting() {
  std::vector<int> keys;
  for (int key; (key = qel::PlatTerminalReadKey()) != -1;) keys.push_back(key);
  return keys;
}

// Single keys without Enter and without waiting; a cursor key as the escape sequence a
// terminal elsewhere sends, a letter beyond ASCII as its UTF-8 bytes; the console's mode
// back afterwards, and no key read once it is.
TEST(WindowsConsole, QEL_TEST_WINDOWS_ONLY(KeysComeOneByOneAndTheModeGoesBack)) {
  qeltest::TypedKeys keys;
  if (!keys.ok()) GTEST_SKIP() << "no console takes input here (Wine without a terminal)";
  const unsigned long before = keys.Mode();
  ASSERT_TRUE(qel::PlatStdinIsTerminal());
  ASSERT_TRUE(qel::PlatTerminalBeginKeys(&OnStop));
  EXPECT_FALSE(qel::PlatTerminalBeginKeys(&OnStop)) << "one session at a time";
  EXPECT_EQ(qel::PlatTerminalReadKey(), -1) << "nothing typed: no wait";
  ASSERT_TRUE(keys.Type(L'q'));
  EXPECT_EQ(KeysWaiting(), std::vector<int>{'q'});
  ASSERT_TRUE(keys.Type(0, qeltest::kKeyUp));
  ASSERT_TRUE(keys.Type(0, qeltest::kKeyLeft));
  ASSERT_TRUE(keys.Type(0, 0x10));  // Shift alone: no key
  ASSERT_TRUE(keys.Type(L'\u00e9'));
  ASSERT_TRUE(keys.Type(L' '));
  EXPECT_EQ(KeysWaiting(), (std::vector<int>{0x1b, '[', 'A', 0x1b, '[', 'D', 0xC3, 0xA9, ' '}));
  EXPECT_NE(keys.Mode(), before);
  // Ctrl-C is a stop request for the program, not a key, and the keys go on.
  ASSERT_TRUE(keys.TypeInterrupt());
  for (int waited = 0; waited < 2000 && g_stops == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_stops, 1);
  ASSERT_TRUE(keys.Type(L'z'));
  EXPECT_EQ(KeysWaiting(), std::vector<int>{'z'});
  qel::PlatTerminalEndKeys();
  EXPECT_EQ(keys.Mode(), before);
  ASSERT_TRUE(keys.Type(L'x'));
  EXPECT_EQ(qel::PlatTerminalReadKey(), -1) << "the settings are back";
  qel::PlatTerminalEndKeys();  // again harmless
}

TEST(WindowsPaths, QEL_TEST_WINDOWS_ONLY(DriveLetterPathsAndForwardSlashes)) {
  const std::string cwd = qel::PlatCurrentFolder();
  ASSERT_GE(cwd.size(), 3u);
  EXPECT_EQ(cwd[1], ':');
  EXPECT_EQ(cwd.back(), '/');
  EXPECT_EQ(cwd.find('\\'), std::string::npos);
  EXPECT_EQ(qel::PlatAbsolutePath("a/../b/./c.wav"), cwd + "b/c.wav");
  EXPECT_EQ(qel::PlatAbsolutePath("C:\\x\\y\\..\\z.wav"), "C:/x/z.wav");
  EXPECT_EQ(qel::PlatAbsolutePath("C:/x/y/../z.wav"), "C:/x/z.wav");
  const std::string temp = qel::PlatTempFolder();
  EXPECT_EQ(temp.back(), '/');
  EXPECT_TRUE(qel::PlatIsFolder(temp));
  const std::string program = qel::PlatProgramFolder();
  EXPECT_EQ(program[1], ':');
  EXPECT_EQ(program.back(), '/');
  EXPECT_TRUE(qel::PlatIsFolder(program));
}

TEST(WindowsPaths, QEL_TEST_WINDOWS_ONLY(MakeFoldersSaysWhatStoodInTheWay)) {
  const std::string base = qel::PlatTempFolder() + "qel_mk_" + std::to_string(std::random_device{}()) + "/";
  ASSERT_TRUE(qel::PlatMakeFolders(base + "one\\two/three"));
  EXPECT_TRUE(qel::PlatIsFolder(base + "one/two/three/"));
  {
    qel::OutFile file((base + "file.txt").c_str());
    ASSERT_TRUE(file.Append("x", 1) && file.Commit());
  }
  int error = 0;
  EXPECT_FALSE(qel::PlatMakeFolders(base + "file.txt/sub", &error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(qel::PlatMakeFolders(base + "file.txt", &error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(qel::PlatMakeFolders("Q:/no/such/drive", &error));
  EXPECT_NE(error, 0);
  std::vector<qel::PlatFolderEntry> entries;
  ASSERT_TRUE(qel::PlatListFolder(base, &entries));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "file.txt");
  EXPECT_FALSE(entries[0].isFolder);
  EXPECT_EQ(entries[1].name, "one");
  EXPECT_TRUE(entries[1].isFolder);
  EXPECT_FALSE(qel::PlatListFolder(base + "missing", &entries));
}

// Beside the program when it may write there; else the application-data folder (or the
// profile's AppData/Roaming), made when missing; else beside the program all the same.
TEST(WindowsSettingsFolder, QEL_TEST_WINDOWS_ONLY(BesideTheProgramElseApplicationData)) {
  const std::string base = qel::PlatTempFolder() + "qel_set_" + std::to_string(std::random_device{}()) + "/";
  ASSERT_TRUE(qel::PlatMakeFolders(base + "bin"));
  const std::string appData = base + "Roaming";
  EXPECT_EQ(qel::PlatSettingsFolderFor(base + "bin", "Tool", appData.c_str(), nullptr), base + "bin/");
  EXPECT_FALSE(qel::PlatExists(appData)) << "nothing is made when the program's folder serves";
  // A program folder that cannot be written (gone, here).
  const std::string gone = base + "gone";
  struct Case {
    const char* appData;
    const char* home;
    std::string expected;
  };
  const std::string home = base + "profile";
  const Case cases[] = {
      {appData.c_str(), home.c_str(), appData + "/Tool/"},
      {nullptr, home.c_str(), home + "/AppData/Roaming/Tool/"},
      {"relative", home.c_str(), home + "/AppData/Roaming/Tool/"},
      {nullptr, nullptr, gone + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(qel::PlatSettingsFolderFor(gone, "Tool", c.appData, c.home), c.expected);
    if (c.expected != gone + "/") {
      EXPECT_TRUE(qel::PlatIsFolder(c.expected));
    }
  }
  EXPECT_EQ(qel::PlatSettingsFolder("Tool"), qel::PlatProgramFolder()) << "the test's folder is writable";
}

}  // namespace
