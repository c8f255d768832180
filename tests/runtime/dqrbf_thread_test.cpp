// The ring buffer between two threads, as a producer and a consumer use it: a million
// chunks of random sizes run through a small ring (most of them wrap through the mirror
// area), and the consumer checks every byte. Also: the last end of the DQ kinds while
// an operation is inside the shared lock.
#include "runtime/dqrbf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/message_log.h"

namespace {

constexpr int32_t kRing = 1024;
constexpr int32_t kExtra = 64;
constexpr int kChunks = 1'000'000;
constexpr uint32_t kSeed = 20260611;

// The stream repeats a random pattern whose length (a prime) is far longer than the ring,
// so a lost, doubled or reordered byte shows. Copied and compared in runs, which keeps
// the test quick under ThreadSanitizer's per-byte checks.
constexpr uint64_t kPatternBytes = 65521;

const std::vector<uint8_t>& Pattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::mt19937 rng(kSeed);
    std::vector<uint8_t> p(kPatternBytes);
    for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
    return p;
  }();
  return pattern;
}

// Calls f(patternOffset, bytes, runStart) for each run of stream bytes [at, at + n).
template <typename F>
void ForEachRun(uint64_t at, int32_t n, F f) {
  for (int32_t done = 0; done < n;) {
    const uint64_t offset = (at + static_cast<uint64_t>(done)) % kPatternBytes;
    const uint64_t left = static_cast<uint64_t>(n - done);
    const int32_t run = static_cast<int32_t>(std::min(kPatternBytes - offset, left));
    f(offset, run, done);
    done += run;
  }
}

void WriteStream(uint8_t* to, uint64_t at, int32_t n) {
  ForEachRun(at, n, [&](uint64_t offset, int32_t run, int32_t done) {
    std::memcpy(to + done, Pattern().data() + offset, static_cast<size_t>(run));
  });
}

bool MatchesStream(const uint8_t* from, uint64_t at, int32_t n) {
  bool same = true;
  ForEachRun(at, n, [&](uint64_t offset, int32_t run, int32_t done) {
    same = same && std::memcmp(from + done, Pattern().data() + offset, static_cast<size_t>(run)) == 0;
  });
  return same;
}

// A broken ring loses its counts and both sides wait for ever; this ends the test instead.
constexpr auto kStallLimit = std::chrono::seconds(120);
std::atomic<bool> g_stalled{false};

// Takes a chunk of up to `wanted` bytes of `lane`, yielding until the lane has some.
DqChunk TakeSome(DqHandle h, int32_t lane, int32_t wanted) {
  DqChunk c{nullptr, 0};
  while (!g_stalled.load()) {
    DQ_TakeChunk(h, lane, wanted, &c);
    if (c.len > 0) return c;
    std::this_thread::yield();
  }
  return c;
}

TEST(DqRbfThreads, ProducerAndConsumerPassAMillionChunks) {
  std::printf("seed %u\n", kSeed);
  Pattern();  // made before the threads start
  qeltest::MessageLog log;
  DQRBF_Init();
  std::vector<uint8_t> memory(kRing + kExtra);
  DqHandle h = DQRBF_Create(memory.data(), kRing, kExtra);
  ASSERT_NE(h, nullptr);

  std::atomic<uint64_t> producedBytes{0};
  std::atomic<bool> producerDone{false};
  std::thread producer([&] {
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<int32_t> size(1, kExtra);
    uint64_t at = 0;
    for (int i = 0; i < kChunks && !g_stalled.load(); ++i) {
      DqChunk w = TakeSome(h, DQ_LANE_FREE, size(rng));
      WriteStream(w.data, at, w.len);
      at += static_cast<uint64_t>(w.len);
      DQ_PassChunk(h, DQ_LANE_DATA, &w);
    }
    producedBytes.store(at);
    producerDone.store(true);
  });

  // The consumer takes random amounts, checks a random share of each chunk and puts the
  // unchecked tail back for the next take.
  std::mt19937 rng(kSeed + 1);
  std::uniform_int_distribution<int32_t> size(1, kExtra);
  uint64_t at = 0;
  uint64_t mismatches = 0;
  uint64_t firstBad = 0;
  const auto deadline = std::chrono::steady_clock::now() + kStallLimit;
  while (!producerDone.load() || at < producedBytes.load()) {
    if (std::chrono::steady_clock::now() > deadline) {
      g_stalled.store(true);
      break;
    }
    // Waiting for a full take now and then lets the ring fill up, so takes run from the
    // end of the ring through the mirror area.
    const int32_t wanted = size(rng);
    const bool waitFull = (rng() & 3) == 0;
    DqChunk r{nullptr, 0};
    if (waitFull && !producerDone.load() && DQ_LaneBytes(h, DQ_LANE_DATA) < wanted) {
      std::this_thread::yield();
      continue;
    }
    DQ_TakeChunk(h, DQ_LANE_DATA, wanted, &r);
    if (r.len == 0) continue;
    const int32_t keep = std::uniform_int_distribution<int32_t>(1, r.len)(rng);
    if (!MatchesStream(r.data, at, keep) && mismatches++ == 0) firstBad = at;
    at += static_cast<uint64_t>(keep);
    DqChunk done{r.data, keep};
    DqChunk tail{r.data + keep, r.len - keep};
    DQ_ReturnChunk(h, DQ_LANE_DATA, &tail);
    DQ_PassChunk(h, DQ_LANE_FREE, &done);
  }
  producer.join();

  ASSERT_FALSE(g_stalled.load()) << "the ring stalled";
  EXPECT_EQ(mismatches, 0u) << "chunks; the first at stream byte " << firstBad;
  EXPECT_EQ(at, producedBytes.load());
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_DATA), 0);
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_FREE), kRing);
  EXPECT_TRUE(log.texts().empty());
  DQ_Destroy(h);
  DQRBF_Finish();
}

struct Gate {
  std::atomic<bool> inside{false};
  std::atomic<bool> open{false};
};

// The error function runs inside the DQ lock; this one holds the operation there.
void HoldInside(void* obj, int32_t) {
  auto* gate = static_cast<Gate*>(obj);
  gate->inside.store(true);
  while (!gate->open.load()) std::this_thread::yield();
}

// The last end comes while another thread's operation holds the DQ lock: the operation
// leaves the lock it entered (the end leaves its destruction to it) and reports nothing;
// operations after the end report that they run before initialization.
TEST(DqRbfThreads, LastEndDuringAnOperation) {
  qeltest::MessageLog log;
  DQRBF_Init();
  uint8_t memory[16];
  DqHandle h = DQRBF_Create(memory, 8, 8);
  ASSERT_NE(h, nullptr);
  Gate gate;
  DQ_SetErrHandler(h, HoldInside, &gate);
  std::thread op([&] { DQ_LaneBytes(h, 7); });  // a bad lane calls the error function
  while (!gate.inside.load()) std::this_thread::yield();
  DQRBF_Finish();
  EXPECT_TRUE(log.texts().empty());
  gate.open.store(true);
  op.join();
  EXPECT_TRUE(log.texts().empty());

  DQ_LaneBytes(h, DQ_LANE_DATA);
  const std::string before = " : The function has been executed before initialization (or after finalization).";
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"E2006022403" + before, "E2004090210 : Specified handle is invalid.",
                                                   "E2006022404" + before}));
  // A new start works with a fresh lock.
  log.clear();
  DQRBF_Init();
  h = DQRBF_Create(memory, 8, 8);
  EXPECT_EQ(DQ_LaneBytes(h, DQ_LANE_FREE), 8);
  DQ_Destroy(h);
  DQRBF_Finish();
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace
