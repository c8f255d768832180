// The real engine used from two threads at once, as the window program does: the list
// probes dropped files on the window thread while the job encodes on the worker.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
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

// The system call thread `tid` of this process is blocked in, or -1.
long BlockedIn(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return number;
}

// The probe on the window thread is held inside the reader (opening a FIFO blocks until
// a writer comes) while the job on another thread reports a library message: the message
// must arrive. If the reader refuses a FIFO without blocking, the overlap cannot be staged
// and the test only shows the message arrives after the probe.
TEST(EngineThreads, ProbeOnOneThreadDoesNotSilenceAJobOnAnother) {
  TempDir tmp;
  Heard heard;
  RealEngine engine([&heard](const std::string& text) { heard.Add(text); });
  const std::string fifo = tmp / "held.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  std::atomic<pid_t> probeThread{0};
  std::atomic<bool> probeDone{false};
  std::thread window([&] {
    probeThread = static_cast<pid_t>(syscall(SYS_gettid));
    engine.Probe(fifo);
    probeDone = true;
  });
  while (probeThread == 0) std::this_thread::yield();
  // Without /proc's view of the thread the wait ends after a while, unstaged.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool staged = false;
  while (!probeDone && !staged && std::chrono::steady_clock::now() < giveUp) {
    staged = BlockedIn(probeThread) == SYS_openat;
    if (!staged) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::ofstream(tmp / "bad.wav") << "RIFX0000WAVEfmt ";
  VokRun run;
  run.input = tmp / "bad.wav";
  run.output = tmp / "bad.vok";
  std::thread worker([&] { engine.EncodeVok(run, [](int) {}); });
  worker.join();
  EXPECT_TRUE(heard.Has("E2006110883 : Can not confirm the file identifier.")) << (staged ? "during the probe" : "");

  // Let the probe go: a writer that closes at once gives it an empty file.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) close(writer);
  window.join();
  if (!staged) GTEST_SKIP() << "the reader no longer blocks on a FIFO, so the overlap was not staged";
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
