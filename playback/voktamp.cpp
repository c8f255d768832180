#include "playback/voktamp.h"
#include "playback/voktamp_testing.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/endian.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "runtime/dqrbf.h"
#include "runtime/qelpool.h"

struct voktamp_obj {
  int32_t used;
  int32_t channels;
  int32_t running;
  int32_t rate;
  int32_t window;  // samples per record
  std::array<DqHandle, VOKTAMP_MAX_CHANNELS> samples;
  std::array<DqHandle, VOKTAMP_MAX_CHANNELS> records;
  // Position of the next window's first sample. Records keep the low 32 bits, and compare
  // with the played count by their difference, so a long play may run past 2^32 samples.
  std::array<uint32_t, VOKTAMP_MAX_CHANNELS> position;
  VoktampPlayedFunc played;
  void* playedCtx;
};

namespace {

static_assert(VOKTAMP_SAMPLE_RING + VOKTAMP_SAMPLE_EXTRA <= VOKTAMP_RECORD_OFFSET);
static_assert(VOKTAMP_SAMPLE_RING + VOKTAMP_SAMPLE_EXTRA <= VOKTAMP_RECORD_OFFSET);
// The meters' work per channel that the engine documents (vokt.h).
static_assert(VOKTAMP_CH_WORK_SIZE == VOKT_AMP_WORK_PER_CH);
// Records never straddle the ring's end, so one take always gives a whole record.
static_assert(VOKTAMP_RECORD_RING % VOKTAMP_RECORD_BYTES == 0);

constexpr int32_t kWindowsPerSecond = 10;
// A window must fit the sample ring, or it would never be complete.
constexpr int32_t kMaxWindow = VOKTAMP_SAMPLE_RING / 2;

voktamp_obj g_table[VOKTAMP_OBJ_NUM];

bool InUse(const voktamp_obj& m) { return m.used != 0; }
voktamp_obj* Lookup(const void* h, qel::HandleFault* fault) { return qel::PoolRecord(h, g_table, InUse, fault); }

// The entry of an operation: the record (a bad meter is ignored); the caller holds the
// engine lock.
struct Entry : qel::EngineEntry<voktamp_obj, qel::NoLock> {
  explicit Entry(const void* h) : EngineEntry(h, Lookup) {}
};

int32_t WindowFor(int32_t rate) { return std::clamp(rate / kWindowsPerSecond, 1, kMaxWindow); }

// True when a record's position lies before the played count.
bool AlreadyPlayed(uint32_t position, int64_t played) {
  return static_cast<int32_t>(position - static_cast<uint32_t>(played)) < 0;
}

// Copies what fits of bytes into the ring: up to the end of its mirror area, then the rest
// from the ring's start. Returns the bytes copied.
int32_t CopyIn(DqHandle ring, const uint8_t* bytes, int32_t count) {
  int32_t done = 0;
  for (int piece = 0; piece < 2 && done < count; ++piece) {
    DqChunk room{};
    DQ_TakeChunk(ring, DQ_LANE_FREE, count - done, &room);
    if (room.len <= 0) break;
    std::memcpy(room.data, bytes + done, static_cast<size_t>(room.len));
    done += room.len;
    DQ_PassChunk(ring, DQ_LANE_DATA, &room);
  }
  return done;
}

int32_t PeakOf(const DqChunk& c) {
  int32_t peak = 0;
  for (int32_t i = 0; i + 1 < c.len; i += 2) {
    int16_t s = 0;
    std::memcpy(&s, c.data + i, sizeof s);
    peak = std::max(peak, s < 0 ? -int32_t{s} : int32_t{s});
  }
  return peak;
}

// Turns every whole window of the channel into a record while the record ring has room.
void Analyse(voktamp_obj& m, int32_t ch) {
  const int32_t windowBytes = m.window * 2;
  while (DQ_LaneBytes(m.samples[ch], DQ_LANE_DATA) >= windowBytes &&
         DQ_LaneBytes(m.records[ch], DQ_LANE_FREE) >= VOKTAMP_RECORD_BYTES) {
    // A window that runs past the ring's end comes in two pieces.
    DqChunk first{}, second{};
    DQ_TakeChunk(m.samples[ch], DQ_LANE_DATA, windowBytes, &first);
    if (first.len < windowBytes) DQ_TakeChunk(m.samples[ch], DQ_LANE_DATA, windowBytes - first.len, &second);
    const int32_t peak = std::max(PeakOf(first), PeakOf(second));
    DQ_PassChunk(m.samples[ch], DQ_LANE_FREE, &first);
    DQ_PassChunk(m.samples[ch], DQ_LANE_FREE, &second);

    DqChunk record{};
    DQ_TakeChunk(m.records[ch], DQ_LANE_FREE, VOKTAMP_RECORD_BYTES, &record);
    if (record.len < VOKTAMP_RECORD_BYTES) {  // cannot happen with whole records; never write short
      DQ_ReturnChunk(m.records[ch], DQ_LANE_FREE, &record);
      return;
    }
    qel::StoreLe32(record.data, static_cast<uint32_t>(peak));
    qel::StoreLe32(record.data + 4, m.position[ch]);
    qel::StoreLe32(record.data + 8, static_cast<uint32_t>(m.rate));
    qel::StoreLe32(record.data + 12, static_cast<uint32_t>(m.window));
    DQ_PassChunk(m.records[ch], DQ_LANE_DATA, &record);
    m.position[ch] += static_cast<uint32_t>(m.window);
  }
}

// Drops the records before the played count; the first one at or after it stays at the
// front and its peak is returned (0 when there is none).
int32_t DropPlayed(voktamp_obj& m, int32_t ch, int64_t played) {
  for (;;) {
    DqChunk record{};
    DQ_TakeChunk(m.records[ch], DQ_LANE_DATA, VOKTAMP_RECORD_BYTES, &record);
    if (record.len < VOKTAMP_RECORD_BYTES) {
      DQ_ReturnChunk(m.records[ch], DQ_LANE_DATA, &record);
      return 0;
    }
    if (!AlreadyPlayed(qel::LoadLe32(record.data + 4), played)) {
      const int32_t peak = static_cast<int32_t>(qel::LoadLe32(record.data));
      DQ_ReturnChunk(m.records[ch], DQ_LANE_DATA, &record);
      return peak;
    }
    DQ_PassChunk(m.records[ch], DQ_LANE_FREE, &record);
  }
}

void ClearRings(voktamp_obj& m) {
  for (int32_t ch = 0; ch < m.channels; ++ch) {
    DQ_Clear(m.samples[ch]);
    DQ_Clear(m.records[ch]);
    m.position[ch] = 0;
  }
}

void DestroyRings(voktamp_obj& m) {
  for (int32_t ch = 0; ch < VOKTAMP_MAX_CHANNELS; ++ch) {
    if (m.samples[ch] != nullptr) DQ_Destroy(m.samples[ch]);
    if (m.records[ch] != nullptr) DQ_Destroy(m.records[ch]);
  }
}

bool ChannelOk(const voktamp_obj* m, int32_t ch) { return m != nullptr && ch >= 0 && ch < m->channels; }

}  // namespace

extern "C" {

int32_t voktamp_WorkSize(int32_t channels) { return channels * VOKTAMP_CH_WORK_SIZE; }

voktamp_obj* voktamp_Create(void* work, int32_t size, int32_t channels) {
  if (work == nullptr || channels < 0 || channels > VOKTAMP_MAX_CHANNELS || size < voktamp_WorkSize(channels)) {
    return nullptr;
  }
  voktamp_obj* slot = nullptr;
  for (voktamp_obj& m : g_table) {
    if (!m.used) {
      slot = &m;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  voktamp_obj m{};
  for (int32_t ch = 0; ch < channels; ++ch) {
    uint8_t* base = static_cast<uint8_t*>(work) + static_cast<size_t>(ch) * VOKTAMP_CH_WORK_SIZE;
    m.samples[ch] = DQRBF_Create(base, VOKTAMP_SAMPLE_RING, VOKTAMP_SAMPLE_EXTRA);
    m.records[ch] = m.samples[ch] != nullptr ? DQRBF_Create(base + VOKTAMP_RECORD_OFFSET, VOKTAMP_RECORD_RING, 0)
                                             : nullptr;
    if (m.records[ch] == nullptr) {
      DestroyRings(m);
      return nullptr;
    }
  }
  m.used = 1;
  m.channels = channels;
  m.rate = VOKTAMP_DEFAULT_RATE;
  m.window = WindowFor(VOKTAMP_DEFAULT_RATE);
  *slot = m;
  return slot;
}

void voktamp_Destroy(voktamp_obj* meter) {
  Entry m(meter);
  if (m == nullptr) return;
  DestroyRings(*m);
  *m = voktamp_obj{};
}

void voktamp_Reset(voktamp_obj* meter) {
  Entry m(meter);
  if (m == nullptr) return;
  ClearRings(*m);
  m->running = 1;
}

void voktamp_Stop(voktamp_obj* meter) {
  Entry m(meter);
  if (m == nullptr) return;
  m->running = 0;
  ClearRings(*m);
}

void voktamp_SetRate(voktamp_obj* meter, int32_t rate) {
  Entry m(meter);
  if (m == nullptr || rate < 1) return;
  m->rate = rate;
  m->window = WindowFor(rate);
}

void voktamp_StartAt(voktamp_obj* meter, int64_t next) {
  Entry m(meter);
  if (m == nullptr) return;
  ClearRings(*m);
  for (int32_t ch = 0; ch < m->channels; ++ch) m->position[ch] = static_cast<uint32_t>(next);
  m->running = 1;
}

void voktamp_SetPlayedFunc(voktamp_obj* meter, VoktampPlayedFunc func, void* ctx) {
  Entry m(meter);
  if (m == nullptr) return;
  m->played = func;
  m->playedCtx = ctx;
}

void voktamp_Output(void* obj, int32_t channel, const int16_t* samples, int32_t byteCount) {
  Entry m(obj);
  if (!ChannelOk(m, channel) || samples == nullptr || byteCount <= 0) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
  const int32_t count = byteCount & ~1;  // whole samples only, so windows stay aligned
  int32_t done = CopyIn(m->samples[channel], bytes, count);
  // While running, analysing makes room, so a piece larger than the ring is not cut.
  while (m->running) {
    for (int32_t ch = 0; ch < m->channels; ++ch) Analyse(*m, ch);
    if (done == count) break;
    const int32_t copied = CopyIn(m->samples[channel], bytes + done, count - done);
    if (copied == 0) break;
    done += copied;
  }
  if (!m->running || m->played == nullptr) return;
  const int64_t played = m->played(m->playedCtx);
  for (int32_t ch = 0; ch < m->channels; ++ch) DropPlayed(*m, ch, played);
}

int32_t voktamp_GetPeak(voktamp_obj* meter, int32_t channel, int64_t playedSamples) {
  Entry m(meter);
  if (!ChannelOk(m, channel)) return 0;
  return DropPlayed(*m, channel, playedSamples);
}

DqHandle voktamp_GetSampleJointForTest(voktamp_obj* meter, int32_t channel) {
  Entry m(meter);
  return ChannelOk(m, channel) ? m->samples[channel] : nullptr;
}

DqHandle voktamp_GetRecordJointForTest(voktamp_obj* meter, int32_t channel) {
  Entry m(meter);
  return ChannelOk(m, channel) ? m->records[channel] : nullptr;
}

}  // extern "C"
