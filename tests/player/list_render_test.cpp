// The render in this process, through three file devices: the real asynchronous one, one
// whose worker has always finished by the next time the device's server runs (an idle
// machine), and one whose reads come home only when the render waits for them (a worker
// always a little late, as on a loaded machine). A render makes its own time, so all three
// give the same bytes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "apps/player/list_render.h"
#include "apps/player/player_core.h"
#include "apps/player/real_engine.h"
#include "kob/kob_support.h"
#include "playback/engine_rig.h"
#include "player/render_files.h"
#include "runtime/byno.h"

namespace {

using namespace enginetest;
using namespace playertest;
using vokplayer::ListRender;
using vokplayer::PlayerCore;
using vokplayer::RealEngine;

enum class Worker { kAsIs, kQuick, kLate };

// The file device whose worker is never behind its server: each server pass first lets
// every request on its way finish.
struct QuickFileDevice {
  static constexpr const char* kName = "QUICKFILE";
  static const NufoDevIf* Get() {
    static NufoDevIf table = [] {
      NufoDevIf t = *BYNO_GetDevIf();
      t.execServer = [] { EXPECT_EQ(BYNO_Settle(60000), 1); };
      return t;
    }();
    return &table;
  }
  static void MakeDefault() {
    static const bool added = [] {
      nuFoAddDev(kName, &QuickFileDevice::Get, nullptr);
      return true;
    }();
    (void)added;
    nuFoSetDefDev(kName);
  }
};

// Renders `files` to `out` with `files` read through `device`; the exit status.
int RenderWith(Worker device, const std::vector<std::string>& files, const std::string& out) {
  ListRender render(files, vokplayer::RenderSettings{}, [](const std::string& line) { ADD_FAILURE() << line; });
  if (device == Worker::kLate) {
    // Every read stays on its way through the serve that asked for it and whatever polls
    // it after that serve; the render's wait brings it home.
    render.waitForFiles = [] {
      EXPECT_EQ(BYNO_Settle(60000), 1);
      const std::lock_guard<std::mutex> hold(GatedFileDevice::HeldLock());
      GatedFileDevice::Held().clear();
    };
  }
  if (!render.Prepare(out)) return -1;
  RealEngine::StartLibraries(render.device(), 1);
  if (device == Worker::kQuick) QuickFileDevice::MakeDefault();
  if (device == Worker::kLate) {
    GatedFileDevice::MakeDefault();
    GatedFileDevice::Open().store(false);
  }
  int status = -1;
  {
    RealEngine engine;
    if (engine.Create()) {
      PlayerCore core(engine);
      render.Begin(core, engine);
      for (int ticks = 0; render.Step(); ++ticks) {
        if (ticks > 100000) {
          ADD_FAILURE() << "the render does not end";
          render.Fail();
          break;
        }
      }
      status = render.done() ? 0 : 1;
    }
  }
  GatedFileDevice::Open().store(true);
  RealEngine::FinishLibraries();
  const int finished = render.Finish();
  return status == 0 ? finished : status;
}

void Link(const std::string& kob, const std::vector<std::string>& slots) {
  kobtest::JobRun job(kob);
  for (size_t i = 0; i < slots.size(); ++i) job.Add(static_cast<int32_t>(i), slots[i]);
  job.Start();
  ASSERT_EQ(job.Finish(), KOBL_STAT_END);
}

// A file, then an archive slot (whose start waits on a one-sector entry check), then a
// file again: the gaps between them, and so the bytes, are the same whenever the device's
// worker finishes a read.
TEST(ListRender, TheBytesDoNotDependOnWhenTheFileDeviceFinishesARead) {
  TempDir dir;
  const Channels first = MakeVok(dir, dir / "first.vok", 1, 6000, 22050, 0, 0);
  MakeVok(dir, dir / "slot0.vok", 2, 5000, 22050, 0, 0);
  MakeVok(dir, dir / "last.vok", 1, 4000, 22050, 0, 0);
  Link(dir / "pair.kob", {dir / "slot0.vok"});
  const std::vector<std::string> files = {dir / "first.vok", dir / "pair.kob", dir / "last.vok"};

  struct Case {
    const char* name;
    Worker device;
  };
  const Case cases[] = {{"quick", Worker::kQuick}, {"late", Worker::kLate}, {"as it is", Worker::kAsIs}};
  std::vector<Bytes> outputs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / (std::string(c.name) + ".wav");
    ASSERT_EQ(RenderWith(c.device, files, out), 0);
    const Frames got = Rendered(out, nullptr);
    const Frames heard = Heard(first);
    ASSERT_GE(got.size(), heard.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), got.begin()));
    outputs.push_back(ReadBytes(out));
  }
  for (size_t i = 1; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i].size(), outputs[0].size()) << cases[i].name;
    EXPECT_TRUE(outputs[i] == outputs[0]) << cases[i].name;
  }
}

}  // namespace
