#include "sound/vokout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "runtime/qelerr.h"
#include "runtime/qelpool.h"
#include "runtime/qelstart.h"
#include "sound/vokout_testing.h"
#include "sound/zebro.h"

// One adaptor handle: a renderer with one input per channel.
struct vokout_obj {
  int32_t used;
  int32_t bufferType;
  int32_t inputCount;
  std::array<int32_t, ZEBRO_MAX_INPUTS> pan;
  std::array<DqHandle, ZEBRO_MAX_INPUTS> joints;
  ZebroHandle renderer;
};

namespace {

constexpr const char* kTextNull = "NULL pointer is passed.";
constexpr const char* kTextInvalid = "Invalid handle is passed.";

constexpr double kSilenceDb = -96.3296;
constexpr int32_t kPanSteps = 15;  // full left .. centre, centre .. full right

// Output channels of the six-channel buffer.
enum { kFrontLeft = 0, kFrontRight = 1, kCentre = 2, kLowFrequency = 3, kBackLeft = 4, kBackRight = 5 };

vokout_obj g_table[VOKOUT_OBJ_NUM];
std::mutex g_startMutex;
qel::StartCount g_starts{g_startMutex};

vokout_obj* Check(vokout_obj* out) {
  qel::HandleFault fault = qel::HandleFault::kNone;
  vokout_obj* record = qel::PoolRecord(out, g_table, [](const vokout_obj& o) { return o.used != 0; }, &fault);
  if (fault == qel::HandleFault::kNull) QELERR_Report(kTextNull);
  if (fault == qel::HandleFault::kInvalid) QELERR_Report(kTextInvalid);
  return record;
}

void ClearTable() { std::fill(std::begin(g_table), std::end(g_table), vokout_obj{}); }

void DestroyRecord(vokout_obj& o) {
  ZEBRO_Stop(o.renderer);
  ZEBRO_Destroy(o.renderer);
  o = vokout_obj{};
}

// 20 log10(cos(k pi / 30)) dB for k = 0..14, written out as glibc computes it: the math
// libraries of other systems differ in the last bit (log10 of Windows' C library among
// them), and the levels must mix the same everywhere. tests/sound/vokout checks the table
// against the formula.
constexpr double kPanLawDb[kPanSteps] = {
    0x0.0p+0,
    -0x1.86dd74c1e911ap-5,
    -0x1.890938ba65d0ep-3,
    -0x1.be559eb381da0p-2,
    -0x1.921f85d08465ep-1,
    -0x1.3fd7d9b55caffp+0,
    -0x1.d741c18effbd2p+0,
    -0x1.4a0d4c689953ep+1,
    -0x1.beb12e0359602p+1,
    -0x1.27666bd3edb63p+2,
    -0x1.8151824c7587cp+2,
    -0x1.f41437c6b1a4ep+2,
    -0x1.46694a1a95904p+3,
    -0x1.b48eb826a9ff6p+3,
    -0x1.39d84dec116d1p+4,
};

// The pan law's level for k steps away from a speaker: 20 log10(cos(k pi / 30)) dB; a
// quarter turn away (15 steps) is silence. Steps beyond 15 count as 15.
double PanLevelDb(int32_t k) {
  k = std::min(k, kPanSteps);
  if (k == kPanSteps) return kSilenceDb;
  return kPanLawDb[k];
}

// |a - b| without overflow for any pan a caller can pass.
int32_t Distance(int32_t a, int32_t b) {
  const int64_t d = static_cast<int64_t>(a) - b;
  return static_cast<int32_t>(std::min<int64_t>(d < 0 ? -d : d, kPanSteps));
}

// Integer part toward zero, saturated to the 32-bit range.
int32_t SaturatedInt(double v) {
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

namespace qel::vokout {

ZebroHandle RendererForTest(vokout_obj* out) {
  vokout_obj* o = Check(out);
  return o != nullptr ? o->renderer : nullptr;
}

double PanLevelDbForTest(int32_t k) { return PanLevelDb(k); }

int32_t StoredPanForTest(vokout_obj* out, int32_t ch) {
  vokout_obj* o = Check(out);
  return o != nullptr && ch >= 0 && ch < ZEBRO_MAX_INPUTS ? o->pan[ch] : 0;
}

}  // namespace qel::vokout

extern "C" {

void vokout_Init(void) {
  g_starts.Start([] {
    ClearTable();
    ZEBRO_Init(vokout_GetDevice());
  });
}

void vokout_Finish(void) {
  g_starts.Finish([] {
    for (vokout_obj& o : g_table) {
      if (o.used) DestroyRecord(o);
    }
    ZEBRO_Finish();
  });
}

vokout_obj* vokout_Create(const DqHandle* joints, int32_t count) {
  vokout_obj* slot = nullptr;
  for (vokout_obj& o : g_table) {
    if (!o.used) {
      slot = &o;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  ZebroHandle renderer = nullptr;
  if (ZEBRO_Create(ZEBRO_BUFTYPE_6CH, &renderer) != 0) return nullptr;
  // The renderer checks the count and the joints and reports what is wrong.
  if (ZEBRO_SetInputs(renderer, count, joints, VOKOUT_START_THRESHOLD) != 0) {
    ZEBRO_Destroy(renderer);
    return nullptr;
  }
  *slot = vokout_obj{};
  slot->used = 1;
  slot->bufferType = ZEBRO_BUFTYPE_6CH;
  slot->inputCount = count;
  std::copy(joints, joints + count, slot->joints.begin());
  slot->renderer = renderer;
  return slot;
}

void vokout_Destroy(vokout_obj* out) {
  if (vokout_obj* o = Check(out)) DestroyRecord(*o);
}

void vokout_Start(vokout_obj* out) {
  if (vokout_obj* o = Check(out)) ZEBRO_Start(o->renderer);
}

void vokout_Stop(vokout_obj* out) {
  if (vokout_obj* o = Check(out)) ZEBRO_Stop(o->renderer);
}

void vokout_SetDrain(vokout_obj* out) {
  if (vokout_obj* o = Check(out)) ZEBRO_SetDrain(o->renderer);
}

void vokout_Pause(vokout_obj* out, int32_t on) {
  if (vokout_obj* o = Check(out)) ZEBRO_Pause(o->renderer, on);
}

int32_t vokout_GetStat(vokout_obj* out) {
  vokout_obj* o = Check(out);
  return o != nullptr && ZEBRO_GetStat(o->renderer) == ZEBRO_STAT_PLAY ? 2 : 0;
}

void vokout_GetTime(vokout_obj* out, int64_t* frames, int32_t* rate) {
  vokout_obj* o = Check(out);
  if (o == nullptr) return;
  if (frames != nullptr) *frames = ZEBRO_GetPlayedFrames(o->renderer);
  if (rate != nullptr) *rate = ZEBRO_GetSfreq(o->renderer);
}

int64_t vokout_GetNextFrame(vokout_obj* out) {
  vokout_obj* o = Check(out);
  if (o == nullptr || o->renderer == nullptr) return 0;
  return std::max<int64_t>(ZEBRO_GetWrittenFrames(o->renderer), 0) + DQ_LaneBytes(o->joints[0], DQ_LANE_DATA) / 2;
}

int64_t vokout_GetStarveTicks(vokout_obj* out) {
  vokout_obj* o = Check(out);
  return o != nullptr ? std::max<int64_t>(ZEBRO_GetStarveTicks(o->renderer), 0) : 0;
}

int32_t vokout_GetNumData(vokout_obj* out) {
  vokout_obj* o = Check(out);
  if (o == nullptr || o->renderer == nullptr) return 0;
  return DQ_LaneBytes(o->joints[0], DQ_LANE_DATA) / 2;
}

void vokout_SetNumChan(vokout_obj* out, int32_t channels) {
  if (vokout_obj* o = Check(out)) ZEBRO_SetNumInputs(o->renderer, channels);
}

void vokout_SetSfreq(vokout_obj* out, int32_t rate) {
  if (vokout_obj* o = Check(out)) ZEBRO_SetSfreq(o->renderer, rate);
}

void vokout_SetOutVol(vokout_obj* out, int32_t vol) {
  if (vokout_obj* o = Check(out)) ZEBRO_SetVolume(o->renderer, vol * 0.1);
}

void vokout_SetOutPan(vokout_obj* out, int32_t ch, int32_t pan) {
  vokout_obj* o = Check(out);
  if (o == nullptr) return;
  if (ch >= 0 && ch < ZEBRO_MAX_INPUTS) o->pan[ch] = pan;
  // Full left sends to front left only, centre to the centre only, full right to front
  // right only; on stereo speakers the centre reaches both sides at -3 dB.
  const std::array<double, ZEBRO_OUT_CHANNELS> db = {
      PanLevelDb(Distance(pan, -kPanSteps)), PanLevelDb(Distance(pan, kPanSteps)), PanLevelDb(Distance(pan, 0)),
      kSilenceDb, kSilenceDb, kSilenceDb};
  for (int32_t c = 0; c < ZEBRO_OUT_CHANNELS; ++c) {
    // A channel outside the renderer's inputs is reported by the renderer.
    if (ZEBRO_SetSendLevel(o->renderer, ch, c, db[c]) != 0) return;
  }
}

void vokout_SetTranspose(vokout_obj* out, int32_t semitones, int32_t cents) {
  vokout_obj* o = Check(out);
  if (o == nullptr) return;
  ZEBRO_SetPitch(o->renderer, static_cast<float>(semitones / 12.0 + cents / 1200.0));
}

// The shift is read back as whole semitones toward zero and the cents beyond them (same
// sign), from the pitch rounded to the nearest cent: vokout_SetTranspose of the pair gives
// the same pitch again, so re-applying a shift at every stream start never moves it.
void vokout_GetTranspose(vokout_obj* out, int32_t* semitones, int32_t* cents) {
  vokout_obj* o = Check(out);
  if (o == nullptr) return;
  const double totalCents = std::round(static_cast<double>(ZEBRO_GetPitch(o->renderer)) * 1200.0);
  const double wholeSemitones = std::trunc(totalCents / 100.0);
  if (semitones != nullptr) *semitones = SaturatedInt(wholeSemitones);
  if (cents != nullptr) *cents = SaturatedInt(totalCents - wholeSemitones * 100.0);
}

void vokout_ExecServer(void) {
  for (vokout_obj& o : g_table) {
    if (o.used) ZEBRO_ExecServer(o.renderer);
  }
}

}  // extern "C"
