#include "playback/vokpc.h"
#include "playback/vokpc_testing.h"

#include <atomic>
#include <cstddef>

#include "platform/sound.h"
#include "platform/thread.h"
#include "playback/vokt_core.h"
#include "runtime/byno.h"
#include "runtime/hob.h"
#include "runtime/nufo.h"
#include "runtime/qeltick.h"
#include "runtime/qota.h"
#include "sound/vokout.h"
#include "sound/zebro.h"

namespace {

constexpr const char* kMsgFrameworkTwice = "E2006041203 : SetupFramework function has been called twice.";
constexpr const char* kMsgIllegalType = "E2006041205 : Illegal framework type.";
constexpr const char* kMsgFileSystemTwice = "E2006041201 : SetupFileSystem function has been called twice.";
constexpr const char* kMsgSoundTwice = "E2006022310 : SetupSound function has been called twice.";
constexpr const char* kMsgNotDevice =
    "E2006031001 : DirectSound8 object must be created by using DirectSoundCreate8 function.";

constexpr size_t kStackBytes = size_t{1} << 20;
std::atomic<int32_t> g_stopWaitMs{1000};
constexpr int kStopAttempts = 30;

constexpr int32_t kModeAll = HOB_EXECMODE_ALL;
constexpr int32_t kModeMain = HOB_EXECMODE_MAIN;

enum ThreadIndex { kVsync = 0, kFileSystem = 1, kIdle = 2, kThreadCount = 3 };

void VsyncMain(void* arg);
void FileSystemMain(void* arg);
void IdleMain(void* arg);

struct ThreadTexts {
  const char* name;
  qel::PlatThread::Func body;
  const char* createFailed;
  const char* priorityRefused;
  const char* timeout;
};

// Created and stopped in this order.
constexpr ThreadTexts kThreadTexts[kThreadCount] = {
    {"qel-vsync", &VsyncMain, "E02100911 : The error occurred within the CreateThread function.",
     "E02100921 : The error occurred within the SetThreadPriority function.",
     "02100901: Timeout Error: vokm_destroy_thrd (vsync)"},
    {"qel-filesystem", &FileSystemMain, "E02100912 : The error occurred within the CreateThread function.",
     "E02100922 : The error occurred within the SetThreadPriority function.",
     "02100902: Timeout Error: VOKWIN_DisableFsThrd"},
    {"qel-idle", &IdleMain, "E02100913 : The error occurred within the CreateThread function.",
     "E02100923 : The error occurred within the SetThreadPriority function.",
     "02100903: Timeout Error: vokm_destroy_thrd (znidle)"},
};

constexpr int32_t kDefaultPriorities[kThreadCount] = {qel::kPlatPriorityHighest, qel::kPlatPriorityAboveNormal,
                                                      qel::kPlatPriorityIdle};

struct FrameworkThread {
  qel::PlatThread thread;
  // Advanced when a thread is stopped or given up: a thread given up that comes back
  // later sees it changed and ends, whatever the next start does to the flags.
  std::atomic<uint32_t> generation{0};
  std::atomic<bool> stopRequest{false};
  bool exists = false;  // application thread only
};

FrameworkThread g_threads[kThreadCount];

std::atomic<int32_t> g_frameworkSet{0};
std::atomic<int32_t> g_fileSystemSet{0};
std::atomic<int32_t> g_soundSet{0};
std::atomic<int32_t> g_threadStarts{0};
std::atomic<bool> g_threadsRunning{false};
std::atomic<int32_t> g_execMode{HOB_EXECMODE_AUTO};

// The starts this framework holds, undone by VOKPC_Shutdown. Application thread only.
bool g_holdsTick = false;
bool g_holdsHob = false;
bool g_holdsFiles = false;
int32_t g_fileSystemPriority = 0;  // the file-system thread's, while the threads run

// The sound device with our own reference: type 1's execution mixes its ticks.
std::atomic<qel::PlatSoundDevice*> g_device{nullptr};

bool Runs(const FrameworkThread* self, uint32_t generation) {
  return !self->stopRequest.load() && self->generation.load() == generation;
}

void VsyncMain(void* arg) {
  auto* self = static_cast<FrameworkThread*>(arg);
  const uint32_t generation = self->generation.load();
  while (Runs(self, generation)) {
    QELTICK_Wait();
    HOB_ExecSvr(2);
    g_threads[kIdle].thread.Resume();
  }
}

void FileSystemMain(void* arg) {
  auto* self = static_cast<FrameworkThread*>(arg);
  const uint32_t generation = self->generation.load();
  while (Runs(self, generation)) {
    QELTICK_Wait();
    HOB_ExecSvr(4);
  }
}

void IdleMain(void* arg) {
  auto* self = static_cast<FrameworkThread*>(arg);
  const uint32_t generation = self->generation.load();
  while (Runs(self, generation)) {
    // No more work: sleep until the vsync thread's next tick (or the stop) resumes us.
    if (HOB_ExecSvr(6) == 0) qel::PlatThread::SuspendSelf();
  }
}

int32_t TestAndSet(int32_t* flag) { return std::atomic_ref<int32_t>(*flag).exchange(1) == 0 ? 1 : 0; }

void SetExecMode(int32_t mode) {
  g_execMode.store(mode);
  HOB_SetExecMode(mode);
}

void StartHob() {
  if (g_holdsHob) return;
  HOB_Init();
  HOB_SetTasFunc(&TestAndSet);
  g_holdsHob = true;
}

void StartTick() {
  if (g_holdsTick) return;
  QELTICK_Init();
  g_holdsTick = true;
}

// Each existing thread in creation order: asked to stop, raised, resumed and waited for.
// True when one had to be given up.
bool StopThreads() {
  bool abandoned = false;
  for (int i = 0; i < kThreadCount; ++i) {
    FrameworkThread& t = g_threads[i];
    if (!t.exists) continue;
    bool ended = false;
    for (int attempt = 0; attempt < kStopAttempts && !ended; ++attempt) {
      t.stopRequest.store(true);
      t.thread.SetPriority(qel::kPlatPriorityHighest);
      t.thread.Resume();
      ended = t.thread.JoinFor(g_stopWaitMs.load());
    }
    if (!ended) {
      qel::VoktError(kThreadTexts[i].timeout);
      t.thread.Detach();
      abandoned = true;
    }
    t.generation.fetch_add(1);
    t.stopRequest.store(false);
    t.exists = false;
  }
  g_threadsRunning.store(false);
  HOB_SetFrameworkThreads(0);
  return abandoned;
}

// The first thread start request of a setup. True when the three threads run.
bool StartThreads(const int32_t (&priorities)[kThreadCount]) {
  StartTick();
  for (FrameworkThread& t : g_threads) {
    t.stopRequest.store(false);
  }
  StartHob();

  bool created = true;
  for (int i = 0; i < kThreadCount && created; ++i) {
    qel::PlatThreadOptions options;
    options.suspended = true;
    options.stackBytes = kStackBytes;
    options.name = kThreadTexts[i].name;
    created = g_threads[i].thread.Start(kThreadTexts[i].body, &g_threads[i], options);
    if (created) {
      g_threads[i].exists = true;
    } else {
      qel::VoktError(kThreadTexts[i].createFailed);
    }
  }
  if (!created) {
    // Without its threads the engine would stay silent: the application's execution call
    // runs every server type instead.
    StopThreads();
    SetExecMode(kModeAll);
    return false;
  }
  // A refused priority leaves the thread at the one it has; it still runs.
  for (int i = 0; i < kThreadCount; ++i) {
    if (g_threads[i].thread.SetPriority(priorities[i]) != priorities[i]) {
      qel::VoktError(kThreadTexts[i].priorityRefused);
    }
  }
  g_fileSystemPriority = priorities[kFileSystem];
  // The file workers serve the file-system thread; without the file setup they do not
  // exist yet, and the setup gives them the priority when it comes.
  if (g_holdsFiles) BYNO_SetPriority(g_fileSystemPriority);
  g_threadsRunning.store(true);
  HOB_SetFrameworkThreads(1);
  for (FrameworkThread& t : g_threads) t.thread.Resume();
  return true;
}

bool RequestThreads(const int32_t (&priorities)[kThreadCount]) {
  if (g_threadStarts.fetch_add(1) != 0) return g_threadsRunning.load();
  return StartThreads(priorities);
}

void RouteFileErrors(void*, const char* text, void*) { qel::VoktError(text); }

// The output layout from the speaker configuration's low byte: its channel count, where
// one channel folds down to mono, two and four to stereo, more keep the layout.
void SetSpeakerMode(qel::PlatSoundDevice* device) {
  uint32_t config = 0;
  if (qel::PlatSoundGetSpeakerConfig(device, &config) != qel::kPlatSoundOk) config = 0;
  int32_t channels;
  switch (config & 0xFF) {
    case qel::kPlatSpeakerMono: channels = 1; break;
    case qel::kPlatSpeakerQuad: channels = 4; break;
    case qel::kPlatSpeakerSurround: channels = 5; break;
    case qel::kPlatSpeaker51: channels = 6; break;
    case qel::kPlatSpeaker71: channels = 8; break;
    default: channels = 2; break;
  }
  if (channels == 1) {
    ZEBRO_SetSpeakerMode(ZEBRO_SPEAKER_MONO);
  } else if (channels <= 4) {
    ZEBRO_SetSpeakerMode(ZEBRO_SPEAKER_STEREO);
  }
}

void KeepDevice(qel::PlatSoundDevice* device) {
  if (device != nullptr) qel::PlatSoundAddRef(device);
  qel::PlatSoundDevice* old = g_device.exchange(device);
  if (old != nullptr) qel::PlatSoundRelease(old);
}

}  // namespace

extern "C" {

int32_t VOKPC_SetupFramework(int32_t type, const VokpcThreadSettings* settings) {
  if (g_frameworkSet.exchange(1) != 0) {
    qel::VoktError(kMsgFrameworkTwice);
    return 0;
  }
  switch (type) {
    case 0:
    case 2: {
      int32_t priorities[kThreadCount] = {kDefaultPriorities[0], kDefaultPriorities[1], kDefaultPriorities[2]};
      if (settings != nullptr) {
        priorities[kVsync] = settings->vsyncPriority;
        priorities[kFileSystem] = settings->fileSystemPriority;
        priorities[kIdle] = settings->idlePriority;
      }
      const bool running = RequestThreads(priorities);
      SetExecMode(running ? kModeMain : kModeAll);
      return running ? 1 : 0;
    }
    case 1:
      // Manual ticks: each execution call is one tick, as fast as the caller makes them.
      QELTICK_SetManual(1);
      StartTick();
      StartHob();
      SetExecMode(kModeAll);
      return 1;
    default:
      qel::VoktError(kMsgIllegalType);
      return 0;
  }
}

void VOKPC_SetupThread(const int32_t* applicationSettings) {
  // After the framework setup a request only counts: type 0/2 made the first one, and
  // type 1 must stay without threads.
  if (g_frameworkSet.load() != 0) {
    g_threadStarts.fetch_add(1);
    return;
  }
  int32_t priorities[kThreadCount] = {kDefaultPriorities[0], kDefaultPriorities[1], kDefaultPriorities[2]};
  if (applicationSettings != nullptr) {
    priorities[kVsync] = applicationSettings[2];
    priorities[kFileSystem] = applicationSettings[3];
    priorities[kIdle] = applicationSettings[5];
  }
  RequestThreads(priorities);
}

void VOKPC_SetupFileSystem(const VokpcFileSystemSettings* settings) {
  if (g_fileSystemSet.exchange(1) != 0) {
    qel::VoktError(kMsgFileSystemTwice);
    return;
  }
  nuFoEntryErrFunc(&RouteFileErrors, nullptr);
  nuFoAddDev("MFS", &QOTA_GetDevIf, nullptr);
  BYNO_Init();
  nuFoAddDev("XBOX360", &BYNO_GetDevIf, nullptr);
  nuFoSetDefDev("XBOX360");
  nuFoInit();
  g_holdsFiles = true;
  BYNO_SetRootPath(settings != nullptr ? settings->rootPath : nullptr);
  BYNO_SetGamePath(settings != nullptr ? settings->gamePath : nullptr);
  if (g_threadsRunning.load()) BYNO_SetPriority(g_fileSystemPriority);
}

void VOKPC_SetupSound(qel::PlatSoundDevice* device) {
  if (g_soundSet.exchange(1) != 0) {
    qel::VoktError(kMsgSoundTwice);
    return;
  }
  if (device == nullptr) {
    vokout_SetDevice(nullptr);
    KeepDevice(nullptr);
    return;
  }
  // The interface query: a pointer that is no live device is compared, never read.
  if (!qel::PlatSoundIsDevice(device)) {
    qel::VoktError(kMsgNotDevice);
    return;
  }
  vokout_SetDevice(device);
  KeepDevice(device);
  SetSpeakerMode(device);
}

int32_t VOKM_ExecServer(void) {
  int32_t mode = g_execMode.load();
  if (mode == HOB_EXECMODE_AUTO) mode = g_threadsRunning.load() ? kModeMain : kModeAll;
  if (mode != kModeAll) return HOB_ExecAll();
  QELTICK_Advance(1);
  HOB_ExecAll();
  // Only a capture device takes ticks from its caller; the others refuse and run on.
  if (qel::PlatSoundDevice* device = g_device.load()) qel::PlatSoundAdvanceTick(device);
  return 0;
}

void VOKPC_Shutdown(void) {
  if (!g_holdsTick && !g_holdsHob && !g_holdsFiles && g_frameworkSet.load() == 0 && g_soundSet.load() == 0 &&
      g_fileSystemSet.load() == 0) {
    return;
  }
  // A thread given up may still be inside a server pass or a tick wait: the server
  // manager and the tick stay started for it (a later setup takes them over).
  const bool abandoned = StopThreads();
  g_threadStarts.store(0);
  if (g_holdsHob && !abandoned) {
    HOB_Finish();
    g_holdsHob = false;
  }
  if (g_holdsTick && !abandoned) {
    QELTICK_Finish();
    g_holdsTick = false;
  }
  QELTICK_SetManual(0);
  SetExecMode(HOB_EXECMODE_AUTO);
  if (g_holdsFiles) {
    nuFoFinish();
    BYNO_Finish();
    g_holdsFiles = false;
  }
  if (g_soundSet.load() != 0) {
    vokout_SetDevice(nullptr);
    KeepDevice(nullptr);
  }
  g_frameworkSet.store(0);
  g_fileSystemSet.store(0);
  g_soundSet.store(0);
}

}  // extern "C"

namespace qel {

void VokpcSetStopWaitForTest(int32_t milliseconds) { g_stopWaitMs.store(milliseconds > 0 ? milliseconds : 1000); }

}  // namespace qel
