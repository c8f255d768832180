// Shared by the stream reader and sequencer tests: real files through the file device,
// a DQ ring as the joint, a consumer that drains it, and a "CNT" device that forwards to
// the file device while it records the read requests and can fail them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/files/files_fixture.h"
#include "playback/nub.h"
#include "playback/vokstmf.h"
#include "playback/vokt_core.h"
#include "runtime/dqrbf.h"

namespace streamtest {

constexpr int32_t kSector = VOKSTMF_SECTOR;

// Forwards to the file device; records each read request's sector count and can make
// the device misbehave: a refused request, an accepted one that ends in an error, or one
// that stays out until the mode turns to "done" (its buffer left as it was).
struct CountingDevice {
  enum class Fault { kNone, kRefuse, kFailLater, kHang, kDoneUntouched };

  static const NufoDevIf* Get() {
    static const NufoDevIf dev = [] {
      NufoDevIf d = *BYNO_GetDevIf();
      d.reqRead = [](void* h, int32_t sectors, void* buf) -> int32_t {
        std::lock_guard<std::mutex> hold(Self().mutex);
        Self().requests.push_back(sectors);
        if (Self().fault == Fault::kRefuse) return 0;
        if (Self().fault != Fault::kNone) return sectors;  // never reaches the buffer
        return BYNO_GetDevIf()->reqRead(h, sectors, buf);
      };
      d.getStat = [](void* h) -> int32_t {
        {
          std::lock_guard<std::mutex> hold(Self().mutex);
          switch (Self().fault) {
            case Fault::kNone: break;
            case Fault::kHang: return NUFO_STAT_TRANSFERRING;
            case Fault::kDoneUntouched: return NUFO_STAT_COMPLETE;
            default: return NUFO_STAT_ERROR;
          }
        }
        return BYNO_GetDevIf()->getStat(h);
      };
      return d;
    }();
    return &dev;
  }
  static void Reset(Fault fault = Fault::kNone) {
    std::lock_guard<std::mutex> hold(Self().mutex);
    Self().requests.clear();
    Self().fault = fault;
  }
  static std::vector<int32_t> Requests() {
    std::lock_guard<std::mutex> hold(Self().mutex);
    return Self().requests;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<int32_t> requests;
    Fault fault = Fault::kNone;
  };
  static State& Self() {
    static State state;
    return state;
  }
};

// A ring buffer joint over its own memory.
class Joint {
 public:
  Joint(int32_t ringBytes, int32_t extraBytes) : memory_(static_cast<size_t>(ringBytes + extraBytes)) {
    handle_ = DQRBF_Create(memory_.data(), ringBytes, extraBytes);
  }
  ~Joint() {
    if (handle_ != nullptr) DQ_Destroy(handle_);
  }
  Joint(const Joint&) = delete;
  Joint& operator=(const Joint&) = delete;

  DqHandle get() const { return handle_; }
  int32_t Data() const { return DQ_LaneBytes(handle_, DQ_LANE_DATA); }
  int32_t Free() const { return DQ_LaneBytes(handle_, DQ_LANE_FREE); }
  // Takes up to `maxBytes` of data as a consumer would and gives the room back.
  std::string Drain(int32_t maxBytes = 0x7FFFFFFF) {
    std::string out;
    while (maxBytes > 0) {
      DqChunk chunk{};
      DQ_TakeChunk(handle_, DQ_LANE_DATA, maxBytes, &chunk);
      if (chunk.len <= 0) break;
      out.append(reinterpret_cast<const char*>(chunk.data), static_cast<size_t>(chunk.len));
      maxBytes -= chunk.len;
      DQ_PassChunk(handle_, DQ_LANE_FREE, &chunk);
    }
    return out;
  }

 private:
  std::vector<uint8_t> memory_;
  DqHandle handle_ = nullptr;
};

// Equal byte strings; on a difference, the sizes and the first differing offset (never
// the bytes themselves).
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << "; first difference at " << at << " (sector " << at / kSector << ")";
}

class StreamTest : public filestest::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    nuFoAddDev("CNT", &CountingDevice::Get, nullptr);
    CountingDevice::Reset();
    qel::VoktCoreStart();
    DQRBF_Init();
    NUB_Init();
  }
  void TearDown() override {
    NUB_Finish();
    DQRBF_Finish();
    qel::VoktCoreEnd();
    CountingDevice::Reset();
    FilesTest::TearDown();
  }

  // Runs the file-system server (and `also`, a consumer or a sequencer step) until `done`.
  template <typename Done, typename Also>
  static bool Serve(Done done, Also also) {
    return PollUntil(
        [&] {
          vokt_exec_fssvr(nullptr);
          also();
        },
        done);
  }
  template <typename Done>
  static bool Serve(Done done) {
    return Serve(done, [] {});
  }

  // The file's bytes from `firstSector` for `sectors`, the last sector completed with zeros.
  static std::string Sectors(const std::string& bytes, int32_t firstSector, int32_t sectors) {
    std::string out(static_cast<size_t>(sectors) * kSector, '\0');
    const size_t from = static_cast<size_t>(firstSector) * kSector;
    if (from < bytes.size()) {
      const size_t n = std::min(out.size(), bytes.size() - from);
      out.replace(0, n, bytes, from, n);
    }
    return out;
  }
};

}  // namespace streamtest
