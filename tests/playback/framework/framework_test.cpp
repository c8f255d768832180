// The framework: which server types run where and when, the thread fallback, shutdown and
// a second setup, the file and sound setups, and type 1's one tick per execution call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "platform/thread.h"
#include "platform/thread_testing.h"
#include "playback/vokpc.h"
#include "playback/vokpc_testing.h"
#include "playback/vokt_core.h"
#include "runtime/hob.h"
#include "runtime/nufo.h"
#include "runtime/qeltick.h"
#include "runtime/qota.h"
#include "sound/vokout.h"
#include "sound/zebro.h"
#include "sound/zebro_testing.h"
#include "support/message_log.h"
#include "support/thread_names.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The thread tests find the engine's threads by these texts, so they must match the names the
// engine gives. The longest has 14 characters, within the 15 that the system keeps.
constexpr const char* kVsync = "qel-vsync";
constexpr const char* kFileSystem = "qel-filesystem";
constexpr const char* kIdle = "qel-idle";

// Counts the passes of every server type; type 6 reports work while `idleWork` lasts.
struct Counters {
  // Indexed by server type. Several threads may count at once in the threaded modes, hence the
  // atomics.
  std::atomic<int> runs[HOB_SVTYPE_NUM] = {};
  std::atomic<int> idleWork{0};
  // Guards `order`, which the threads append to while a test may be copying it.
  std::mutex mutex;
  std::vector<int> order;  // types in the order they ran
};

// The object pointer handed to each registration. The server table keeps using it until
// HOB_DelCbSvr, so it has to outlive the registration.
struct Server {
  Counters* counters;
  int type;
};

// Counts the pass, then notes its place in the order. A return of 1 reports work done and 0
// reports none. With idleWork at 200, type 6 answers 1 for 200 passes and 0 from then on.
int32_t CountingServer(void* obj) {
  auto* s = static_cast<Server*>(obj);
  s->counters->runs[s->type].fetch_add(1);
  {
    std::lock_guard<std::mutex> guard(s->counters->mutex);
    s->counters->order.push_back(s->type);
  }
  // The test and the subtraction are two separate steps, which is enough as long as one thread at
  // a time runs type 6.
  if (s->type == 6 && s->counters->idleWork.load() > 0) {
    s->counters->idleWork.fetch_sub(1);
    return 1;
  }
  return 0;
}

using qeltest::ThreadsNamed;

// Polls every millisecond. The condition is tested before the clock, so one that already holds
// succeeds whatever the limit.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 10000ms) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    // Our own start keeps the server table's locks alive for the registrations.
    HOB_Init();
    for (int type = 0; type < HOB_SVTYPE_NUM; ++type) {
      // Filled before the registration below, because the callback may read its record as soon as
      // it is in the table.
      servers_[type] = Server{&counters_, type};
      slots_[type] = HOB_SetCbSvr(type, &CountingServer, &servers_[type], "counter");
      ASSERT_GE(slots_[type], 0);
    }
  }
  void TearDown() override {
    // The threads must end first: they run servers whose records live in this fixture. Only then
    // are the registrations removed and the start made in SetUp given back.
    VOKPC_Shutdown();
    for (int type = 0; type < HOB_SVTYPE_NUM; ++type) HOB_DelCbSvr(type, slots_[type]);
    HOB_Finish();
    // Both test hooks outlive a fixture object, so they are cleared here even when a test returned
    // early on a failed assertion. Otherwise the next test's threads would be refused too.
    qel::PlatThreadFailStartForTest(nullptr);
    qel::PlatThreadRefusePriorityForTest(nullptr);
    EXPECT_TRUE(ThreadsNamed(kVsync).empty());
    EXPECT_TRUE(ThreadsNamed(kFileSystem).empty());
    EXPECT_TRUE(ThreadsNamed(kIdle).empty());
  }

  int Runs(int type) { return counters_.runs[type].load(); }
  // Returns a copy made under the lock, so a comparison works on a list that no longer changes.
  std::vector<int> Order() {
    std::lock_guard<std::mutex> guard(counters_.mutex);
    return counters_.order;
  }
  // Messages but the refused priorities, which depend on the user's rights.
  std::vector<std::string> Messages() {
    std::vector<std::string> kept;
    for (const std::string& text : log_.texts()) {
      // This also drops the engine's own report of a refused priority, so a test of that report
      // has to read log_ directly.
      if (text.find("SetThreadPriority") == std::string::npos) kept.push_back(text);
    }
    return kept;
  }

  qeltest::MessageLog log_;
  Counters counters_;
  Server servers_[HOB_SVTYPE_NUM];
  int32_t slots_[HOB_SVTYPE_NUM] = {};
};

const std::vector<int> kAllTypes = {0, 1, 2, 3, 4, 5, 6, 7};

// Builds the order expected after several whole ticks: kAllTypes three times gives 24 entries, 0
// to 7 and then 0 again.
std::vector<int> Repeat(const std::vector<int>& pass, int times) {
  std::vector<int> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pass.begin(), pass.end());
  return out;
}

TEST_F(Framework, TypeOneStartsNoThreadAndEachCallIsOneTickOfEveryType) {
  ASSERT_EQ(VOKPC_SetupFramework(1, nullptr), 1);
  VOKPC_SetupThread(nullptr);  // after the framework setup it only counts
  EXPECT_TRUE(ThreadsNamed(kVsync).empty());
  EXPECT_TRUE(ThreadsNamed(kIdle).empty());
  const int64_t pulses = QELTICK_GetPulseCount();
  // About three ticks' time at 60 a second, so a running tick thread would show in the pulse
  // count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(QELTICK_GetPulseCount(), pulses) << "the tick is manual";
  EXPECT_TRUE(Order().empty());

  EXPECT_EQ(VOKM_ExecServer(), 0);
  // Comparing the whole list checks two things at once: each type ran exactly once, and they ran
  // in ascending order.
  EXPECT_EQ(Order(), kAllTypes);
  EXPECT_EQ(QELTICK_GetPulseCount(), pulses + 1);
  VOKM_ExecServer();
  VOKM_ExecServer();
  EXPECT_EQ(Order(), Repeat(kAllTypes, 3));
  EXPECT_EQ(QELTICK_GetPulseCount(), pulses + 3);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// The refused type 3 still uses up the one setup allowed before a shutdown. The valid types 1 and
// 0 after it are therefore turned away as second calls.
TEST_F(Framework, AnIllegalTypeIsRefusedAndStillCounts) {
  EXPECT_EQ(VOKPC_SetupFramework(3, nullptr), 0);
  EXPECT_EQ(VOKPC_SetupFramework(1, nullptr), 0);
  EXPECT_EQ(VOKPC_SetupFramework(0, nullptr), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"E2006041205 : Illegal framework type.",
                                                   "E2006041203 : SetupFramework function has been called twice.",
                                                   "E2006041203 : SetupFramework function has been called twice."}));
  EXPECT_TRUE(ThreadsNamed(kVsync).empty());
}

TEST_F(Framework, ThreadsRunTheTickTypesOnTheirOwnAndTheApplicationOnlyTypeFive) {
  // Taken before the threads exist, and read again only after the counters. The measured time thus
  // covers every counted tick, and the upper bounds hold however late this thread wakes: half a
  // second allows 33 passes, of which 10 are demanded.
  const auto start = Clock::now();
  ASSERT_EQ(VOKPC_SetupFramework(0, nullptr), 1);
  VOKPC_SetupThread(nullptr);  // the player's second request only counts
  EXPECT_EQ(ThreadsNamed(kVsync).size(), 1u);
  EXPECT_EQ(ThreadsNamed(kFileSystem).size(), 1u);
  EXPECT_EQ(ThreadsNamed(kIdle).size(), 1u);
  std::this_thread::sleep_for(500ms);
  const int vsync = Runs(2);
  const int files = Runs(4);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // 60 ticks a second; loose bounds for a busy machine.
  EXPECT_GE(vsync, 10);
  EXPECT_LE(vsync, seconds * 60 + 3);
  EXPECT_GE(files, 10);
  EXPECT_LE(files, seconds * 60 + 3);
  EXPECT_EQ(Runs(5), 0);

  EXPECT_EQ(VOKM_ExecServer(), 0);
  EXPECT_EQ(Runs(5), 1);
  // Nobody runs these four types in the threaded mode. Type 6 is missing from the list because the
  // idle thread runs it.
  for (int type : {0, 1, 3, 7}) EXPECT_EQ(Runs(type), 0) << "type " << type;
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(Framework, TheIdleThreadRunsWhileThereIsWorkThenOncePerTick) {
  // Set before the threads start, so the first idle pass already finds work. Reaching 210 passes
  // means the 200 with work are over and at least ten more followed without any.
  counters_.idleWork.store(200);
  ASSERT_EQ(VOKPC_SetupFramework(2, nullptr), 1);
  // Idle class: it may wait a while on a busy machine.
  ASSERT_TRUE(WaitUntil([&] { return counters_.idleWork.load() == 0 && Runs(6) >= 210; }));
  // Ticks are read first here and last below, so a tick that falls between two reads can only
  // raise the tick count. The bound on the passes then stays true without stopping the threads.
  const int vsyncBefore = Runs(2);
  const int idleBefore = Runs(6);
  ASSERT_TRUE(WaitUntil([&] { return Runs(2) - vsyncBefore >= 20; }));
  // Idle passes first, then ticks: every pass counted came from a tick counted.
  const int passes = Runs(6) - idleBefore;
  const int ticks = Runs(2) - vsyncBefore;
  // One pass per wake-up, never a spin: at most one per tick, and one kept from before.
  EXPECT_LE(passes, ticks + 2);
  EXPECT_TRUE(WaitUntil([&] { return Runs(6) > idleBefore; })) << "the ticks resume it";
}

TEST_F(Framework, ShutdownEndsTheThreadsAndEverySetupWorksAgain) {
  ASSERT_EQ(VOKPC_SetupFramework(0, nullptr), 1);
  VOKPC_SetupFileSystem(nullptr);
  VOKPC_SetupSound(nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Runs(2) > 0 && Runs(4) > 0; }));
  VOKPC_Shutdown();
  EXPECT_TRUE(ThreadsNamed(kVsync).empty());
  EXPECT_TRUE(ThreadsNamed(kFileSystem).empty());
  EXPECT_TRUE(ThreadsNamed(kIdle).empty());
  // Read after the shutdown has returned, when the count must be final. The 100 ms that follow
  // would hold about six ticks if the thread were still running.
  const int vsync = Runs(2);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Runs(2), vsync);

  // A second round: threads again, then no threads.
  ASSERT_EQ(VOKPC_SetupFramework(0, nullptr), 1);
  // The file and sound setups also refuse a second call with a message. The empty message list at
  // the end shows that the shutdown made them available again.
  VOKPC_SetupFileSystem(nullptr);
  VOKPC_SetupSound(nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Runs(2) > vsync; }));
  VOKPC_Shutdown();
  ASSERT_EQ(VOKPC_SetupFramework(1, nullptr), 1);
  // No lock is needed here: the shutdown has ended the threads and type 1 starts none, so only
  // this thread touches the list.
  counters_.order.clear();
  VOKM_ExecServer();
  EXPECT_EQ(Order(), kAllTypes);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

std::atomic<bool> g_hold{false};
// The server's answer to g_hold: it tells the test that the thread is now inside the pass.
std::atomic<bool> g_held{false};

// Keeps its thread inside the pass while g_hold is set.
int32_t HoldingServer(void*) {
  while (g_hold.load()) {
    g_held.store(true);
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

TEST_F(Framework, AThreadThatDoesNotEndIsReportedAndGivenUp) {
  const int32_t slot = HOB_SetCbSvr(4, &HoldingServer, nullptr, "holder");
  ASSERT_GE(slot, 0);
  qel::VokpcSetStopWaitForTest(10);
  // Both flags are set before the threads start. A g_held left over from an earlier run would end
  // the wait below too soon.
  g_held.store(false);
  g_hold.store(true);
  // Normal priorities: an idle-class thread may take longer than the short waits to end
  // on a busy machine.
  const VokpcThreadSettings normal = {0, 0, 0};
  ASSERT_EQ(VOKPC_SetupFramework(0, &normal), 1);
  // The shutdown must meet the file-system thread inside its pass; before that, the thread could
  // still end in time and no timeout would be reported.
  ASSERT_TRUE(WaitUntil([] { return g_held.load(); }));
  VOKPC_Shutdown();
  qel::VokpcSetStopWaitForTest(0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"02100902: Timeout Error: VOKWIN_DisableFsThrd"});
  EXPECT_TRUE(ThreadsNamed(kVsync).empty());
  EXPECT_TRUE(ThreadsNamed(kIdle).empty()) << "the threads after it are still stopped";
  EXPECT_EQ(ThreadsNamed(kFileSystem).size(), 1u);
  // Once its pass ends, the thread given up ends too.
  g_hold.store(false);
  EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(kFileSystem).empty(); }));
  // Removed once the held thread is gone and before the next setup, so the new file-system thread
  // runs only the counting server.
  HOB_DelCbSvr(4, slot);

  const int files = Runs(4);
  ASSERT_EQ(VOKPC_SetupFramework(0, nullptr), 1);
  // At least three further passes, which shows that a new file-system thread took over from the
  // one given up.
  EXPECT_TRUE(WaitUntil([&] { return Runs(4) > files + 2; }));
}

TEST_F(Framework, ThreadsThatCannotBeCreatedLeaveEveryTypeToTheApplication) {
  qel::PlatThreadFailStartForTest(kFileSystem);
  EXPECT_EQ(VOKPC_SetupFramework(0, nullptr), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E02100912 : The error occurred within the CreateThread function."});
  EXPECT_TRUE(ThreadsNamed(kVsync).empty()) << "the one created is stopped again";
  std::this_thread::sleep_for(100ms);
  // The vsync thread was created before the failure, yet no pass of its type may have run, not
  // even in the six or so ticks of the wait.
  EXPECT_EQ(Runs(2), 0);
  VOKM_ExecServer();
  // The threaded mode was asked for, but after the failure one execution call runs all eight
  // types, as with type 1.
  EXPECT_EQ(Order(), kAllTypes);
}

TEST_F(Framework, ARefusedPriorityIsReportedOnceAndTheThreadsRun) {
  qel::PlatThreadRefusePriorityForTest(kVsync);
  ASSERT_EQ(VOKPC_SetupFramework(0, nullptr), 1);
  ASSERT_TRUE(WaitUntil([&] { return Runs(2) >= 3; }));
  // Read unfiltered, since Messages() leaves out every text that names SetThreadPriority. Three
  // ticks have passed by now, so a report repeated on each tick would be counted.
  const auto texts = log_.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       std::string("E02100921 : The error occurred within the SetThreadPriority function.")),
            1);
  VOKM_ExecServer();
  EXPECT_EQ(Runs(0), 0) << "still the threads' mode";
}

TEST_F(Framework, PrioritiesComeFromTheSettingsRecords) {
  // Lower than normal, which every user may ask for: nice 1, 2 and 0 (normal).
  const int32_t application[6] = {99, 99, -1, -2, 99, 0};
  // Entries 2, 3 and 5 are the ones that count, for the vsync, file-system and idle threads: -1
  // gives nice 1, -2 gives nice 2 and 0 gives nice 0. The 99s fill the places that must have no
  // effect.
  VOKPC_SetupThread(application);
  auto vsync = ThreadsNamed(kVsync);
  auto files = ThreadsNamed(kFileSystem);
  auto idle = ThreadsNamed(kIdle);
  ASSERT_EQ(vsync.size(), 1u);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(vsync[0].nice, 1);
  EXPECT_EQ(files[0].nice, 2);
  EXPECT_EQ(idle[0].nice, 0);
  // The framework's own request after it only counts: the same threads run on.
  const VokpcThreadSettings other = {-2, -2, -2};
  EXPECT_EQ(VOKPC_SetupFramework(0, &other), 1);
  // The same thread identifier proves that the thread was kept, not replaced by one with equal
  // settings.
  EXPECT_EQ(ThreadsNamed(kVsync)[0].tid, vsync[0].tid);
  EXPECT_EQ(ThreadsNamed(kVsync)[0].nice, 1);
  VOKPC_Shutdown();

  // New settings take effect only because the shutdown came first. The three values are for the
  // vsync, file-system and idle threads in that order.
  const VokpcThreadSettings settings = {-1, -2, qel::kPlatPriorityIdle};
  ASSERT_EQ(VOKPC_SetupFramework(0, &settings), 1);
  EXPECT_EQ(ThreadsNamed(kVsync)[0].nice, 1);
  EXPECT_EQ(ThreadsNamed(kFileSystem)[0].nice, 2);
  EXPECT_TRUE(ThreadsNamed(kIdle)[0].idle);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// ---- file system ----

struct EngineLog {
  // Record locks this for each text. The test reads the list without it, after the callback has
  // been taken away.
  std::mutex mutex;
  std::vector<std::string> texts;
  static void Record(void* obj, const char* text) {
    auto* self = static_cast<EngineLog*>(obj);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->texts.emplace_back(text);
  }
};

class FileSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running at the same time out of each other's
    // directories.
    root_ = fs::temp_directory_path() / ("qel-framework-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "game");
    // Both files have the same name but different contents, so the first byte read tells which
    // directory served it.
    Write(root_ / "take.bin", 'r');
    Write(root_ / "game" / "take.bin", 'g');
  }
  void TearDown() override {
    VOKPC_Shutdown();
    fs::remove_all(root_);
  }
  static void Write(const fs::path& path, char fill) {
    std::ofstream out(path, std::ios::binary);
    // One full sector, the amount FirstByte requests.
    out << std::string(NUFO_SECTOR_SIZE, fill);
  }
  // Advances the devices until `done`; false after ten seconds.
  template <typename Done>
  static bool Pump(Done done) {
    const auto end = Clock::now() + 10s;
    while (!done()) {
      if (Clock::now() > end) return false;
      // This fixture starts no framework threads, so an open or a read moves on only through these
      // two calls.
      nuFoExecCmdAll();
      nuFoExecServer();
      std::this_thread::sleep_for(100us);
    }
    return true;
  }
  // The first byte of a file read through the device table, or -1.
  static int FirstByte(const std::string& name) {
    // Opens, waits, reads one sector and closes. A failure at any step gives -1, which no byte can
    // equal because the buffer is unsigned.
    NufoFile* file = nuFoOpen(name.c_str(), nullptr, NUFO_MODE_READ);
    if (file == nullptr) return -1;
    unsigned char sector[NUFO_SECTOR_SIZE] = {};
    int result = -1;
    // An error also ends the wait, so a missing file fails at once and not after ten seconds. That
    // is why the open state is asked again afterwards.
    const bool opened = Pump([&] { return nuFoIsFileOpened(file) == 1 || nuFoGetStat(file) == NUFO_STAT_ERROR; }) &&
                        nuFoIsFileOpened(file) == 1;
    if (opened && nuFoReqRd(file, 1, sector) == 1 &&
        Pump([&] { return nuFoGetStat(file) != NUFO_STAT_TRANSFERRING; }) &&
        nuFoGetStat(file) == NUFO_STAT_COMPLETE) {
      result = sector[0];
    }
    nuFoClose(file);
    return result;
  }

  qeltest::MessageLog log_;
  fs::path root_;
};

TEST_F(FileSetup, BothDevicesAreRegisteredAndTheFileDeviceIsTheDefault) {
  const std::string root = root_.string();
  const std::string game = (root_ / "game").string();
  const VokpcFileSystemSettings settings = {root.c_str(), game.c_str()};
  VOKPC_SetupFileSystem(&settings);
  char name[NUFO_DEVNAME_SIZE] = {};
  nuFoGetDefDev(name);
  EXPECT_STREQ(name, "XBOX360");

  EXPECT_EQ(FirstByte("XBOX360:take.bin"), 'r');
  // Without a device prefix the name goes to the default device, so this reads the same file as
  // the line above.
  EXPECT_EQ(FirstByte("take.bin"), 'r');
  EXPECT_EQ(FirstByte("game:take.bin"), 'g');

  // A whole sector again, for the read in FirstByte. The registration writes the block's name into
  // memName, and that name after the prefix opens it.
  static const char block[NUFO_SECTOR_SIZE] = {'m'};
  char memName[QOTA_NAME_SIZE] = {};
  ASSERT_EQ(QOTA_RegisterBlock(block, sizeof block, memName), 1);
  EXPECT_EQ(FirstByte(std::string("MFS:") + memName), 'm');
  QOTA_UnregisterBlock(block);

  log_.clear();
  VOKPC_SetupFileSystem(nullptr);
  EXPECT_EQ(log_.texts(), std::vector<std::string>{"E2006041201 : SetupFileSystem function has been called twice."});
  EXPECT_EQ(FirstByte("take.bin"), 'r') << "the first setup stays in force";

  // The device table's messages go through the engine's error entry, which hands each to
  // the application's engine callback and once more to the process-wide one (here the
  // same function, so twice).
  EngineLog engine;
  VOKT_SetErrFunc(&EngineLog::Record, &engine);
  EXPECT_EQ(nuFoClose(nullptr), -1);
  // The callback holds a pointer to the local `engine`, so it is taken back before that object
  // goes out of scope.
  VOKT_SetErrFunc(nullptr, nullptr);
  EXPECT_EQ(engine.texts, std::vector<std::string>(2, "nuFoClose #1:handle error"));
}

// ---- sound ----

struct Sink {
  // Only the number of frames is kept; the samples themselves are ignored.
  std::atomic<int64_t> frames{0};
  static int32_t Write(void* context, const int16_t*, int32_t frames) {
    static_cast<Sink*>(context)->frames.fetch_add(frames);
    return 0;
  }
};

// The caller owns the returned device and must release it, and the sink has to live as long as the
// device can write to it.
qel::PlatSoundDevice* CaptureDevice(Sink* sink, uint32_t speakers = 0) {
  qel::PlatSoundDeviceConfig config;
  config.backend = qel::PlatSoundBackend::kCapture;
  config.outputRate = 48000;
  config.sink.context = sink;
  config.sink.write = &Sink::Write;
  config.speakerConfig = speakers;
  qel::PlatSoundDevice* device = nullptr;
  EXPECT_EQ(qel::PlatSoundCreate(&config, &device), qel::kPlatSoundOk);
  return device;
}

TEST(SoundSetup, SpeakerConfigurationsSetTheRendererLayout) {
  struct Row {
    uint32_t speakers;
    int32_t mode;  // from ZEBRO_SPEAKER_6CH
  };
  const Row rows[] = {
      {qel::kPlatSpeakerMono, ZEBRO_SPEAKER_MONO},     {qel::kPlatSpeakerHeadphone, ZEBRO_SPEAKER_STEREO},
      {qel::kPlatSpeakerStereo, ZEBRO_SPEAKER_STEREO}, {qel::kPlatSpeakerQuad, ZEBRO_SPEAKER_STEREO},
      {qel::kPlatSpeakerSurround, ZEBRO_SPEAKER_6CH},  {qel::kPlatSpeaker51, ZEBRO_SPEAKER_6CH},
      {qel::kPlatSpeaker71, ZEBRO_SPEAKER_6CH},        {0x42, ZEBRO_SPEAKER_STEREO},
      {0x0702, ZEBRO_SPEAKER_MONO},  // only the low byte counts
  };
  qeltest::MessageLog log;
  for (const Row& row : rows) {
    Sink sink;
    qel::PlatSoundDevice* device = CaptureDevice(&sink, row.speakers);
    ASSERT_NE(device, nullptr);
    // Every row starts from six channels, so a row that expects mono or stereo passes only if the
    // setup changed the mode.
    ZEBRO_SetSpeakerMode(ZEBRO_SPEAKER_6CH);
    VOKPC_SetupSound(device);
    EXPECT_EQ(qel::zebro::SpeakerModeForTest(), row.mode) << "speakers " << row.speakers;
    EXPECT_EQ(vokout_GetDevice(), device);
    VOKPC_Shutdown();
    EXPECT_EQ(vokout_GetDevice(), nullptr);
    // The count left after the release is 0, so the test's own reference was the last one.
    EXPECT_EQ(qel::PlatSoundRelease(device), 0) << "no reference kept after the shutdown";
  }
  EXPECT_EQ(log.texts(), std::vector<std::string>{});
}

TEST(SoundSetup, AnObjectThatIsNoDeviceIsRefusedAndASecondCallIgnored) {
  qeltest::MessageLog log;
  int notADevice = 0;
  VOKPC_SetupSound(reinterpret_cast<qel::PlatSoundDevice*>(&notADevice));
  EXPECT_EQ(vokout_GetDevice(), nullptr);
  Sink sink;
  qel::PlatSoundDevice* device = CaptureDevice(&sink);
  // A real device this time, but the refused call above has used up the setup, so the output still
  // has no device until a shutdown.
  VOKPC_SetupSound(device);
  EXPECT_EQ(vokout_GetDevice(), nullptr);
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{
                "E2006031001 : DirectSound8 object must be created by using DirectSoundCreate8 function.",
                "E2006022310 : SetupSound function has been called twice."}));
  VOKPC_Shutdown();
  // The ignored call took no reference either: this release is the last.
  EXPECT_EQ(qel::PlatSoundRelease(device), 0);
}

TEST(SoundSetup, EachExecutionCallOfTypeOneMixesExactlyOneTickOfTheCapture) {
  qeltest::MessageLog log;
  Sink sink;
  qel::PlatSoundDevice* device = CaptureDevice(&sink);
  VOKPC_SetupSound(device);
  ASSERT_EQ(VOKPC_SetupFramework(1, nullptr), 1);
  constexpr int kTicks = 37;
  for (int i = 0; i < kTicks; ++i) VOKM_ExecServer();
  // At 48000 frames and 60 ticks a second, one tick is 800 frames, so 37 calls give 29600. The
  // count can be exact because type 1 has no thread that adds ticks.
  EXPECT_EQ(qel::PlatSoundGetFramesMixed(device), kTicks * 800);
  // The sink received as many frames as were mixed, so nothing is still held back in the device.
  EXPECT_EQ(sink.frames.load(), kTicks * 800);
  EXPECT_EQ(log.texts(), std::vector<std::string>{});
  VOKPC_Shutdown();
  EXPECT_EQ(qel::PlatSoundRelease(device), 0);
}

}  // namespace
