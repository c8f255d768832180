// Test helper: a multiplexer over ring buffers, with per-track queues of VOK bytes that
// are fed as room allows, and an output drained into a byte vector.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/endian.h"
#include "runtime/dqrbf.h"
#include "vun/vundqe.h"

namespace vuntest {

// A stand-in VOK stream: a 40-byte header, ceil(samples / 32) frame groups whose first
// bytes stay below 0x80, and an end record of footerBytes bytes.
inline std::vector<uint8_t> FakeVok(int channels, uint32_t samples, uint32_t rate, uint8_t seed,
                                    uint32_t footerBytes = 18) {
  std::vector<uint8_t> s(40, 0);
  qel::StoreBe16(&s[0], 0x8000);
  qel::StoreBe16(&s[2], 36);
  s[4] = 3;
  s[5] = 18;
  s[6] = 4;
  s[7] = static_cast<uint8_t>(channels);
  qel::StoreBe32(&s[8], rate);
  qel::StoreBe32(&s[12], samples);
  qel::StoreBe16(&s[16], 500);
  s[18] = 4;
  std::memcpy(&s[34], "(c)QEL", 6);
  uint32_t frames = (samples + 31) / 32 * static_cast<uint32_t>(channels);
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t f = 0; f < frames; ++f) {
    for (int i = 0; i < 18; ++i) {
      x = x * 1664525u + 1013904223u;
      s.push_back(static_cast<uint8_t>(i == 0 ? (x >> 24) & 0x7F : x >> 24));
    }
  }
  s.push_back(0x80);
  s.push_back(0x01);
  s.push_back(static_cast<uint8_t>((footerBytes - 4) >> 8));
  s.push_back(static_cast<uint8_t>(footerBytes - 4));
  s.resize(s.size() + footerBytes - 4, 0);
  return s;
}

class MuxRig {
 public:
  static constexpr int32_t kExtra = 1024;

  explicit MuxRig(int tracks, int32_t inRing = 20480, int32_t outRing = 655360) : tracks_(tracks) {
    DQRBF_Init();
    VUNDQE_Init();
    inMem_.resize(static_cast<size_t>(tracks));
    queues_.resize(static_cast<size_t>(tracks));
    fed_.resize(static_cast<size_t>(tracks), 0);
    for (int t = 0; t < tracks; ++t) {
      inMem_[t].resize(static_cast<size_t>(inRing + kExtra));
      inputs_.push_back(DQRBF_Create(inMem_[t].data(), inRing, kExtra));
    }
    outMem_.resize(static_cast<size_t>(outRing + kExtra));
    output_ = DQRBF_Create(outMem_.data(), outRing, kExtra);
    mux_ = VUNDQE_Create(tracks, inputs_.data(), output_);
  }
  ~MuxRig() {
    VUNDQE_Destroy(mux_);
    for (DqHandle h : inputs_) DQ_Destroy(h);
    DQ_Destroy(output_);
    VUNDQE_Finish();
    DQRBF_Finish();
  }
  MuxRig(const MuxRig&) = delete;
  MuxRig& operator=(const MuxRig&) = delete;

  VunMuxHandle* mux() const { return mux_; }
  DqHandle input(int t) const { return inputs_[static_cast<size_t>(t)]; }
  const std::vector<uint8_t>& file() const { return file_; }

  // Tracks with their channel counts, all at one rate, and the phrases' lengths.
  void Configure(const std::vector<int>& channels, uint32_t rate, const std::vector<uint32_t>& phrases) {
    for (size_t t = 0; t < channels.size(); ++t) {
      VUNDQE_SetTrackRate(mux_, static_cast<int32_t>(t), rate);
      VUNDQE_SetTrackChannels(mux_, static_cast<int32_t>(t), channels[t]);
    }
    for (size_t p = 0; p < phrases.size(); ++p) VUNDQE_SetPhrase(mux_, static_cast<int32_t>(p), phrases[p], rate);
    VUNDQE_SetNumTracks(mux_, static_cast<int32_t>(channels.size()));
    VUNDQE_SetNumPhrases(mux_, static_cast<int32_t>(phrases.size()));
  }

  void Queue(int t, const std::vector<uint8_t>& bytes) {
    auto& q = queues_[static_cast<size_t>(t)];
    q.insert(q.end(), bytes.begin(), bytes.end());
  }
  size_t Pending(int t) const { return queues_[static_cast<size_t>(t)].size() - fed_[static_cast<size_t>(t)]; }

  // Moves up to maxBytes of track t's queue into its input as room allows.
  void Feed(int t, size_t maxBytes = SIZE_MAX) {
    auto& q = queues_[static_cast<size_t>(t)];
    size_t& done = fed_[static_cast<size_t>(t)];
    size_t stop = done + std::min(maxBytes, q.size() - done);
    while (done < stop) {
      DqChunk room{};
      DQ_TakeChunk(input(t), DQ_LANE_FREE, static_cast<int32_t>(std::min<size_t>(stop - done, 1 << 20)), &room);
      if (room.len <= 0) break;
      std::memcpy(room.data, q.data() + done, static_cast<size_t>(room.len));
      done += static_cast<size_t>(room.len);
      DQ_PassChunk(input(t), DQ_LANE_DATA, &room);
    }
  }
  void FeedAll() {
    for (int t = 0; t < tracks_; ++t) Feed(t);
  }

  void Drain() {
    for (;;) {
      DqChunk c{};
      DQ_TakeChunk(output_, DQ_LANE_DATA, 1 << 20, &c);
      if (c.len <= 0) break;
      file_.insert(file_.end(), c.data, c.data + c.len);
      DQ_PassChunk(output_, DQ_LANE_FREE, &c);
    }
  }
  int32_t OutputBytes() const { return DQ_LaneBytes(output_, DQ_LANE_DATA); }

  // Feed, step, drain until the multiplexer finishes. False when it does not within
  // maxCalls calls.
  bool Run(int maxCalls = 100000) {
    for (int i = 0; i < maxCalls; ++i) {
      FeedAll();
      VUNDQE_ExecServer();
      Drain();
      if (VUNDQE_GetStat(mux_) == VUNDQE_STAT_FINISHED) return true;
    }
    return false;
  }

 private:
  int tracks_;
  std::vector<std::vector<uint8_t>> inMem_;
  std::vector<DqHandle> inputs_;
  std::vector<uint8_t> outMem_;
  DqHandle output_ = nullptr;
  VunMuxHandle* mux_ = nullptr;
  std::vector<std::vector<uint8_t>> queues_;
  std::vector<size_t> fed_;
  std::vector<uint8_t> file_;
};

}  // namespace vuntest
