// The real engine used from two threads at once, as the window program does: the list
// probes dropped files on the window thread while the job encodes on the worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "apps/encoder/real_engine.h"
#include "encoder/fakes.h"

namespace enc_test {
namespace {

const std::string kExamples = QEL_EXAMPLES_DIR "/";

class Heard {
 public:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
  }
  bool Has(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// While the window thread probes a file (its messages muted), a job on another thread
// reports a library message: the message must arrive.
TEST(EngineThreads, ProbeOnOneThreadDoesNotSilenceAJobOnAnother) {
  TempDir tmp;
  Heard heard;
  RealEngine engine([&heard](const std::string& text) { heard.Add(text); });
  std::ofstream(tmp / "bad.wav") << "RIFX0000WAVEfmt ";
  VokRun run;
  run.input = tmp / "bad.wav";
  run.output = tmp / "bad.vok";
  bool hookRan = false;
  engine.SetProbeHookForTest([&] {
    hookRan = true;
    std::thread worker([&] { engine.EncodeVok(run, [](int) {}); });
    worker.join();
  });
  engine.Probe(kExamples + "speech.wav");
  ASSERT_TRUE(hookRan);
  EXPECT_TRUE(heard.Has("E2006110883 : Can not confirm the file identifier."));
}

// A decode of a dropped file, started on the window thread after the user stopped the
// encode but before the encode looked, leaves that stop in force.
TEST(EngineThreads, DecodeStartedDuringAnEncodeLeavesTheEncodesStop) {
  TempDir tmp;
  RealEngine engine([](const std::string&) {});
  VemRun small;
  small.input = kExamples + "speech.wav";
  small.output = tmp / "small.vem";
  small.pattern = PresetPattern(0);
  ASSERT_GT(engine.EncodeVem(small, [](int) {}), 0);

  VemRun run = small;
  run.output = tmp / "big.vem";
  bool started = false;
  int64_t decoded = 0;
  const int64_t size = engine.EncodeVem(run, [&](int percent) {
    if (started || percent < 10) return;
    started = true;
    engine.RequestStop();
    std::thread([&] { decoded = engine.Decode(small.output, tmp / "small.wav", "", [](int) {}); }).join();
  });
  EXPECT_TRUE(started);
  EXPECT_EQ(size, -1);
  EXPECT_GT(decoded, 0) << "the decode started after the request";
  EXPECT_FALSE(std::filesystem::exists(tmp / "big.vem"));
}

}  // namespace
}  // namespace enc_test
