#include "runtime/nufo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/nufo/fake_device.h"

namespace {

using nufotest::Log;

// Records what reaches NUFO's error callback; a text that came with a handle is marked.
class NufoLog {
 public:
  NufoLog() { nuFoEntryErrFunc(&NufoLog::Record, this); }
  ~NufoLog() { nuFoEntryErrFunc(nullptr, nullptr); }
  NufoLog(const NufoLog&) = delete;
  NufoLog& operator=(const NufoLog&) = delete;
  const std::vector<std::string>& texts() const { return texts_; }
  void clear() { texts_.clear(); }

 private:
  static void Record(void* obj, const char* text, void* handle) {
    static_cast<NufoLog*>(obj)->texts_.push_back(handle == nullptr ? text : std::string(text) + " (with handle)");
  }
  std::vector<std::string> texts_;
};

// Devices live for the process, so the table is built once, in registration order.
// Stored: MFS(1), XBOX360(2), LONGDEVICEN(3), DISCTWO(4), DISC(5), KEEP(6), BARE(7),
// EMPTY(8), TICK(the counting device). Tables 9 and 10 come under names already taken
// and must never be used.
constexpr int kStoredDevices = 9;

class DeviceTable : public ::testing::Environment {
 public:
  void SetUp() override {
    nuFoInit();
    nuFoAddDev("MFS", nufotest::FullDevice<1>, nullptr);
    nuFoAddDev("XBOX360", nufotest::FullDevice<2>, nullptr);
    nuFoAddDev("LongDeviceName", nufotest::FullDevice<3>, nullptr);
    nuFoAddDev("DISCTWO", nufotest::FullDevice<4>, nullptr);
    nuFoAddDev("disc", nufotest::FullDevice<5>, nullptr);
    nuFoAddDev("KEEP", nufotest::FullDevice<6>, nullptr);
    nuFoAddDev("BARE", nufotest::OpenOnlyDevice<7>, nullptr);
    nuFoAddDev("EMPTY", nufotest::EmptyDevice, nullptr);
    nuFoAddDev("mfs", nufotest::FullDevice<9>, nullptr);
    nuFoAddDev("LONGDEVICENAMEB", nufotest::FullDevice<10>, nullptr);
    nuFoAddDev("TICK", nufotest::CountingDevice, nullptr);
    nuFoSetDefDev("XBOX360");
  }
  void TearDown() override { nuFoFinish(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DeviceTable);

// Opens `name`; the log line of the device's open ("2 open a.vok 0"), or the failure.
std::string OpenedAs(const char* name) {
  Log().clear();
  NufoFile* file = nuFoOpen(name, nullptr, NUFO_MODE_READ);
  if (file == nullptr) return "not opened";
  std::string line = Log().empty() ? "no device call" : Log().front();
  nuFoClose(file);
  return line;
}

TEST(Nufo, NamesGoToTheirDeviceWithTheirPath) {
  NufoLog log;
  struct Row {
    const char* name;
    const char* opened;
  };
  const Row rows[] = {
      {"mfs:1F000000.800", "1 open 1F000000.800 0"},
      {"MFS:x", "1 open x 0"},
      {"mfs:a:b", "1 open a:b 0"},               // only the first colon splits
      {"mf:x", "1 open x 0"},                    // the start of "MFS" names it
      {"xbox:a.vok", "2 open a.vok 0"},          // the start of "XBOX360"
      {"plain.vok", "2 open plain.vok 0"},       // no prefix: the default device
      {"C:\\data\\a.vok", "2 open C:\\data\\a.vok 0"},  // drive letter
      {"C:\\x", "2 open C:\\x 0"},
      {"m:\\x.vok", "2 open m:\\x.vok 0"},        // a drive letter, though "MFS" begins with M
      {"a:b:c", "2 open a:b:c 0"},
      {"NONE:a.vok", "2 open NONE:a.vok 0"},     // unknown device: default, whole text
      {"take:2.vok", "2 open take:2.vok 0"},
      {":x", "2 open :x 0"},                     // an empty device part names no device
      {"disc:f", "5 open f 0"},                  // an equal name beats an earlier prefix
      {"dis:f", "4 open f 0"},                   // else the first that begins with it
      {"keep:f", "6 open KEEP:f 0"},             // command 100 answered 1: name kept
      {"kee:f", "6 open KEEP:f 0"},              // ... as registered
      // Device names count to 11 characters, in the table and in lookups.
      {"LONGDEVICEN:f", "3 open f 0"},
      {"longdevicename:f", "3 open f 0"},
      {"LONGDEVICENAMEXYZ:f", "3 open f 0"},
      {"long:f", "3 open f 0"},
      {"longdevicenameb:f", "3 open f 0"},  // registered later under the same 11: first kept
  };
  for (const Row& row : rows) EXPECT_EQ(OpenedAs(row.name), row.opened) << row.name;
  EXPECT_TRUE(log.texts().empty());
}

TEST(Nufo, FirstRegisteredTableIsKeptAndOnlyItGetsTheForwarder) {
  EXPECT_EQ(OpenedAs("mfs:x"), "1 open x 0");
  EXPECT_NE(nufotest::ErrorRoutes()[1].func, nullptr);
  EXPECT_EQ(nufotest::ErrorRoutes()[9].func, nullptr);
  EXPECT_EQ(nufotest::ErrorRoutes()[10].func, nullptr);
}

TEST(Nufo, DeviceMessagesArriveWithoutHandle) {
  NufoLog log;
  EXPECT_EQ(OpenedAs("mfs:report"), "1 open report 0");
  EXPECT_EQ(log.texts(), std::vector<std::string>{"device message"});
}

TEST(Nufo, FileSizeByNameFollowsTheSameRoute) {
  Log().clear();
  EXPECT_EQ(nuFoGetFileSize("mfs:1F000000.800"), 5000);
  EXPECT_EQ(nuFoGetFileSize("take:2.vok"), 5000);
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 size 1F000000.800", "2 size take:2.vok"}));
}

TEST(Nufo, DefaultDeviceRules) {
  NufoLog log;
  char name[NUFO_DEVNAME_SIZE];
  nuFoSetDefDev("xbox");  // a prefix finds the registered name, which is what is kept
  EXPECT_EQ(nuFoGetDefDev(name), 7);
  EXPECT_STREQ(name, "XBOX360");
  nuFoSetDefDev(nullptr);
  nuFoSetDefDev("NOPE");
  EXPECT_EQ(nuFoGetDefDev(name), 7);  // unchanged by both faults

  nuFoSetDefDev("");
  EXPECT_EQ(nuFoGetDefDev(name), 0);
  EXPECT_EQ(OpenedAs("plain.vok"), "not opened");
  EXPECT_EQ(OpenedAs("NONE:a.vok"), "not opened");
  EXPECT_EQ(OpenedAs("mfs:x"), "1 open x 0");  // named devices still work
  EXPECT_EQ(nuFoGetFileSize("plain.vok"), -1);
  nuFoSetDefDev("XBOX360");
  const std::vector<std::string> expected = {
      "nuFoSetDefDev #1:illegal device name", "nuFoSetDefDev #2:unknown device name",
      "nuFoOpen #4:device not found",         "nuFoOpen #4:device not found",
      "nuFoGetFileSize #3:device not found"};
  EXPECT_EQ(log.texts(), expected);
}

// Opens until the pool refuses; closes them all again. The count opened.
int OpenAllAndClose() {
  std::vector<NufoFile*> files;
  while (NufoFile* file = nuFoOpen("a.vok", nullptr, NUFO_MODE_READ)) files.push_back(file);
  for (NufoFile* file : files) nuFoClose(file);
  return static_cast<int>(files.size());
}

TEST(Nufo, The81stOpenFailsAndAClosedHandleIsReused) {
  NufoLog log;
  std::vector<NufoFile*> files;
  for (int i = 0; i < NUFO_HANDLE_NUM; ++i) files.push_back(nuFoOpen("a.vok", nullptr, NUFO_MODE_READ));
  for (NufoFile* file : files) ASSERT_NE(file, nullptr);
  EXPECT_EQ(nuFoOpen("a.vok", nullptr, NUFO_MODE_READ), nullptr);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"nuFoOpen #3:can not allocate handle"});
  nuFoClose(files[37]);
  files[37] = nuFoOpen("a.vok", nullptr, NUFO_MODE_READ);
  EXPECT_NE(files[37], nullptr);
  for (NufoFile* file : files) nuFoClose(file);
}

TEST(Nufo, RefusedOpensAreReportedAndFreeTheirHandle) {
  NufoLog log;
  const std::string longest(NUFO_NAME_MAX, 'a');
  const std::string tooLong(NUFO_NAME_MAX + 1, 'a');
  struct Row {
    const char* name;
    const char* message;
  };
  const Row rows[] = {
      {nullptr, "nuFoOpen #1:illegal file name"},
      {"", "nuFoOpen #1:illegal file name"},
      {"mfs:", "nuFoOpen #1:illegal file name"},
      {tooLong.c_str(), "nuFoOpen #1:illegal file name"},  // never opened as a cut name
      {"empty:x", "nuFoOpen #5:vtbl error"},
      {"missing", "nuFoOpen #6:can not open file"},
  };
  for (const Row& row : rows) {
    log.clear();
    EXPECT_EQ(nuFoOpen(row.name, nullptr, NUFO_MODE_READ), nullptr);
    EXPECT_EQ(log.texts(), std::vector<std::string>{row.message}) << (row.name ? row.name : "(null)");
  }
  EXPECT_EQ(OpenedAs(longest.c_str()), "2 open " + longest + " 0");
  EXPECT_EQ(OpenAllAndClose(), NUFO_HANDLE_NUM);
}

TEST(Nufo, OperationsAreForwardedToTheDevice) {
  NufoFile* file = nuFoOpen("mfs:x", nullptr, NUFO_MODE_WRITE);
  ASSERT_NE(file, nullptr);
  Log().clear();
  char buffer[16];
  EXPECT_EQ(nuFoSeek(file, -1, NUFO_SEEK_END), 11);
  EXPECT_EQ(nuFoTell(file), 12);
  EXPECT_EQ(nuFoReqRd(file, 3, buffer), 3);
  EXPECT_EQ(nuFoGetStat(file), NUFO_STAT_TRANSFERRING);
  EXPECT_EQ(nuFoIsFileOpened(file), 7);
  // Both words are unsigned: a low word with its top bit set does not borrow.
  EXPECT_EQ(nuFoGetFileSizeByHndl64(file), int64_t{0x180000000});
  EXPECT_EQ(nuFoClose(file), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 seek -1 2", "1 read 3", "1 close"}));
}

// Calls every handle operation on `file`; the results, for comparison.
std::vector<int64_t> CallAll(NufoFile* file) {
  char buffer[16];
  return {nuFoSeek(file, 0, 0),       nuFoTell(file),         nuFoReqRd(file, 1, buffer),
          nuFoGetStat(file),          nuFoIsFileOpened(file), nuFoGetFileSizeByHndl64(file),
          nuFoClose(file)};
}

TEST(Nufo, BadHandlesAreReportedAndNeverRead) {
  NufoFile* closed = nuFoOpen("a.vok", nullptr, NUFO_MODE_READ);
  ASSERT_NE(closed, nullptr);
  nuFoClose(closed);
  NufoFile* held = nuFoOpen("a.vok", nullptr, NUFO_MODE_READ);  // reuses that record
  nuFoClose(held);
  int local = 0;
  NufoFile* foreign = reinterpret_cast<NufoFile*>(&local);
  NufoFile* inside = reinterpret_cast<NufoFile*>(reinterpret_cast<char*>(closed) + 1);
  const std::vector<int64_t> results = {-1, -1, 0, NUFO_STAT_ERROR, 0, -1, -1};
  const std::vector<std::string> messages = {
      "nuFoSeek #1:handle error",  "nuFoTell #1:handle error",
      "nuFoReqRd #1:handle error", "nuFoGetStat #1:handle error",
      "nuFoIsFileOpened #1:illegal file handle", "nuFoGetFileSizeByHndl64 #1:illegal file handle",
      "nuFoClose #1:handle error"};
  for (NufoFile* file : {static_cast<NufoFile*>(nullptr), foreign, inside, closed}) {
    NufoLog log;
    Log().clear();
    EXPECT_EQ(CallAll(file), results);
    EXPECT_EQ(log.texts(), messages);
    EXPECT_TRUE(Log().empty());  // no device was called
  }
}

TEST(Nufo, MissingDeviceOperationsAreReported) {
  NufoLog log;
  NufoFile* file = nuFoOpen("bare:x", nullptr, NUFO_MODE_READ);
  ASSERT_NE(file, nullptr);
  // Without a command slot the file counts as open and its size as unknown.
  const std::vector<int64_t> results = {-1, -1, 0, NUFO_STAT_ERROR, 1, 0x7FFFFFFF, -1};
  EXPECT_EQ(CallAll(file), results);
  EXPECT_EQ(nuFoGetFileSize("bare:x"), -1);
  EXPECT_EQ(nuFoGetStat(file), NUFO_STAT_ERROR);  // the close freed it all the same
  const std::vector<std::string> expected = {
      "nuFoSeek #2:vtbl error",  "nuFoTell #2:vtbl error",          "nuFoReqRd #2:vtbl error",
      "nuFoGetStat #2:vtbl error", "nuFoClose #2:vtbl error",       "nuFoGetFileSize #4:vtbl error",
      "nuFoGetStat #1:handle error"};
  EXPECT_EQ(log.texts(), expected);
}

TEST(Nufo, ServerAndCommand500RunOverDevicesInTableOrder) {
  Log().clear();
  const int servers = nufotest::CountsOf().servers.load();
  const int advances = nufotest::CountsOf().advances.load();
  nuFoExecServer();
  nuFoExecCmdAll();
  const std::vector<std::string> expected = {"1 server", "2 server", "3 server", "4 server", "5 server", "6 server",
                                             "1 cmd500", "2 cmd500", "3 cmd500", "4 cmd500", "5 cmd500", "6 cmd500"};
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(nufotest::CountsOf().servers.load(), servers + 1);  // the last device, TICK
  EXPECT_EQ(nufotest::CountsOf().advances.load(), advances + 1);
}

// The engine opens, reads and closes while the file-system thread runs the device servers:
// the table and the pool are shared between them.
TEST(Nufo, ServersRunWhileAnotherThreadOpensAndReads) {
  constexpr int kPasses = 2000;
  nufotest::Counts& counts = nufotest::CountsOf();
  const int serversBefore = counts.servers.load();
  std::atomic<bool> passesDone{false};
  std::thread fileSystem([&] {
    for (int i = 0; i < kPasses; ++i) {
      nuFoExecServer();
      nuFoExecCmdAll();
    }
    passesDone.store(true);
  });
  int rounds = 0;
  int failures = 0;
  char buffer[NUFO_SECTOR_SIZE];
  while (!passesDone.load() || rounds < kPasses) {
    NufoFile* file = nuFoOpen("tick:a.vok", nullptr, NUFO_MODE_READ);
    failures += file == nullptr || nuFoReqRd(file, 1, buffer) != 1 || nuFoGetStat(file) != NUFO_STAT_COMPLETE ||
                nuFoClose(file) != 0;
    ++rounds;
  }
  fileSystem.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(counts.closes.load(), counts.opens.load());
  EXPECT_EQ(counts.servers.load(), serversBefore + kPasses);
}

TEST(Nufo, LastFinishForgetsOpenHandles) {
  NufoLog log;
  nuFoInit();  // a second user: its end is not the last
  NufoFile* file = nuFoOpen("a.vok", nullptr, NUFO_MODE_READ);
  nuFoFinish();
  EXPECT_EQ(nuFoGetStat(file), NUFO_STAT_TRANSFERRING);
  nuFoFinish();  // the environment's start: now the last
  EXPECT_EQ(nuFoGetStat(file), NUFO_STAT_ERROR);
  nuFoInit();
  EXPECT_EQ(log.texts(), std::vector<std::string>{"nuFoGetStat #1:handle error"});
  EXPECT_EQ(OpenedAs("mfs:x"), "1 open x 0");  // devices stay registered
}

TEST(Nufo, RegistrationFaultsAndAFullTable) {
  NufoLog log;
  nuFoAddDev(nullptr, nufotest::FullDevice<11>, nullptr);
  nuFoAddDev("", nufotest::FullDevice<11>, nullptr);
  nuFoAddDev("NULLFUNC", nullptr, nullptr);
  nuFoAddDev("NULLTABLE", [] { return static_cast<const NufoDevIf*>(nullptr); }, nullptr);
  const std::vector<std::string> expected = {"nuFoAddDev #1:illegal device name", "nuFoAddDev #1:illegal device name",
                                             "nuFoAddDev #2:illegal I/F func name",
                                             "nuFoAddDev #2:illegal I/F func name"};
  EXPECT_EQ(log.texts(), expected);
  EXPECT_EQ(OpenedAs("nullfunc:x"), "2 open nullfunc:x 0");  // nothing was registered

  // Filling the table is for good, so it happens in a child process.
  EXPECT_EXIT(
      {
        NufoLog child;
        const int free = NUFO_DEV_NUM - kStoredDevices;
        for (int i = 0; i <= free; ++i) nuFoAddDev(("FILL" + std::to_string(i)).c_str(), nufotest::FullDevice<12>, nullptr);
        const bool fullOnce = child.texts() == std::vector<std::string>{"nuFoAddDev #3:can not add device"};
        const bool lastRefused = OpenedAs(("fill" + std::to_string(free) + ":x").c_str()).rfind("2 open", 0) == 0;
        const bool earlierKept = OpenedAs(("fill" + std::to_string(free - 1) + ":x").c_str()) == "12 open x 0";
        std::exit(fullOnce && lastRefused && earlierKept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
