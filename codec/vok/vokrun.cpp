#include "codec/vok/vokrun.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "audiofile/brok.h"
#include "codec/vok/vokenc.h"
#include "codec/vok/vokrun_internal.h"
#include "platform/console.h"
#include "platform/outfile.h"
#include "runtime/dqrbf.h"

namespace qel::vokrun {
namespace {

// Settings are per thread, so a decode set up on the window thread cannot change the
// callbacks or keycode of an encode running on the worker.
thread_local RunSettings t_settings;
thread_local const RunScope* t_run = nullptr;
// Every stop request counts; a run stops when the count has moved since it started, so a
// run starting elsewhere never clears a stop meant for this one.
std::atomic<uint64_t> g_stopRequests{0};

const RunSettings kNoSettings{};
// The system's reason of this thread's last output-side failure ("" when its last run had
// none).
thread_local std::string t_outputFault;

const RunSettings& Current() { return t_run != nullptr ? t_run->settings : kNoSettings; }

}  // namespace

RunScope::RunScope() : settings(t_settings), stopMark(g_stopRequests.load()), outer_(t_run) {
  t_run = this;
  t_outputFault.clear();
}

RunScope::~RunScope() { t_run = outer_; }

void OutputFailed(const char* format, const char* output) {
  t_outputFault = PlatLastErrorText();
  Message(format, output);
}

void Message(const char* format, ...) {
  const RunSettings& s = Current();
  if (s.messageFunc == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  s.messageFunc(s.messageObj, text);
}

void Progress(int32_t percent) {
  percent = std::clamp(percent, 0, 100);
  const RunSettings& s = Current();
  if (s.progressFunc != nullptr) s.progressFunc(percent);
  if (s.progressValueFunc != nullptr) s.progressValueFunc(s.progressValue, percent);
}

const char* Keycode() { return Current().keycode; }
bool MayCommit() {
  const RunSettings& s = Current();
  return s.commitGate == nullptr || s.commitGate(s.commitGateObj) != 0;
}
bool StopRequested() { return t_run != nullptr && g_stopRequests.load() != t_run->stopMark; }

}  // namespace qel::vokrun

namespace {

using namespace qel::vokrun;

constexpr int32_t kRing = 16384;
constexpr int32_t kExtra = 128;
constexpr int32_t kPumpBytes = kRing;

// Per thread: encodes on several threads at once each have their own rings. The input
// rings hold 16-bit samples (every take and pass moves whole samples), so the wave reader
// fills them in place.
alignas(8) thread_local int16_t t_rings[3][(kRing + kExtra) / 2];

// Library starts and ends, the three rings, the encoder and the input file, released in
// reverse order whatever way the run ends.
class EncodeResources {
 public:
  EncodeResources() {
    std::memset(t_rings, 0, sizeof t_rings);
    DQRBF_Init();
    VOKENC_Init();
  }
  ~EncodeResources() {
    if (encoder != nullptr) VOKENC_Destroy(encoder);
    for (DqHandle& d : rings) {
      if (d != nullptr) DQ_Destroy(d);
    }
    if (source != nullptr) BROK_Close(source);
    VOKENC_Finish();
    DQRBF_Finish();
  }
  EncodeResources(const EncodeResources&) = delete;
  EncodeResources& operator=(const EncodeResources&) = delete;

  BrokHandle source = nullptr;
  DqHandle rings[3] = {nullptr, nullptr, nullptr};
  VokEncHandle* encoder = nullptr;
};

// Feeds one pass of sample frames: as many as half of channel 0's room allows (at most
// 4096 bytes), the same count into channel 1 for stereo. Past the file's end the reader
// gives silence; the encoder never takes more than it was told to encode.
void Feed(EncodeResources& r, int32_t channels) {
  DqChunk c0{};
  DqChunk c1{};
  DQ_TakeChunk(r.rings[0], DQ_LANE_FREE, kPumpBytes, &c0);
  int32_t frames = (std::max(c0.len, 0) / 4) * 2;
  if (channels == 2) {
    DQ_TakeChunk(r.rings[1], DQ_LANE_FREE, kPumpBytes, &c1);
    frames = std::min(frames, (std::max(c1.len, 0) / 4) * 2);
  }
  if (frames > 0) {
    BROK_ReadFrames(r.source, reinterpret_cast<int16_t*>(c0.data),
                    channels == 2 ? reinterpret_cast<int16_t*>(c1.data) : nullptr, frames);
  }
  // The unused tail of each take goes back (it is the ring's most recent take), then the
  // filled part goes on to the data lane.
  auto settle = [frames](DqHandle ring, const DqChunk& chunk) {
    if (chunk.data == nullptr || chunk.len <= 0) return;
    DqChunk rest{chunk.data + frames * 2, chunk.len - frames * 2};
    DqChunk used{chunk.data, frames * 2};
    DQ_ReturnChunk(ring, DQ_LANE_FREE, &rest);
    DQ_PassChunk(ring, DQ_LANE_DATA, &used);
  };
  settle(r.rings[0], c0);
  if (channels == 2) settle(r.rings[1], c1);
}

// Appends the output ring's data to the file, counting the bytes. False when the file
// refuses it.
bool Drain(DqHandle ring, qel::OutFile& file, int64_t& size) {
  bool ok = true;
  while (DQ_LaneBytes(ring, DQ_LANE_DATA) > 0) {
    DqChunk c{};
    DQ_TakeChunk(ring, DQ_LANE_DATA, kPumpBytes, &c);
    if (c.data == nullptr || c.len <= 0) break;
    ok = ok && file.Append(c.data, c.len);
    size += c.len;
    DQ_PassChunk(ring, DQ_LANE_FREE, &c);
  }
  return ok;
}

void ConfigureHeader(VokEncHandle* enc, int32_t channels, uint32_t rate, uint32_t frames, bool loop, uint32_t start,
                     uint32_t end) {
  if (!loop) {
    VOKENC_SetHeaderOffset(enc, static_cast<uint32_t>(VOKENC_CalcHeaderOffset(0, 0, 4, 4)));
    VOKENC_SetSampleRate(enc, rate);
    VOKENC_SetNumChannels(enc, channels);
    VOKENC_SetBitsPerSample(enc, 4);
    VOKENC_SetTotalSamples(enc, frames);
    VOKENC_SetLoopInsertSamples(enc, 0);
    return;
  }
  VokLoopLayout layout{};
  VOKENC_CalcLoopLayout(channels, start, end, &layout);
  VOKENC_SetHeaderOffset(enc, layout.headerOffset);
  VOKENC_SetSampleRate(enc, rate);
  VOKENC_SetNumChannels(enc, channels);
  VOKENC_SetBitsPerSample(enc, 4);
  VOKENC_SetTotalSamples(enc, frames + layout.insertSamples);
  VOKENC_SetNumLoops(enc, 1);
  VOKENC_SetLoopInsertSamples(enc, layout.insertSamples);
  VOKENC_SetLoopStartSample(enc, start + layout.insertSamples);
  VOKENC_SetLoopStartByte(enc, layout.loopStartByte);
  VOKENC_SetLoopEndSample(enc, end + layout.insertSamples);
  VOKENC_SetLoopEndByte(enc, layout.loopEndByte);
}

}  // namespace

extern "C" {

void VokRun_SetMessageCallback(VokRunMessageFunc func, void* obj) {
  qel::vokrun::t_settings.messageFunc = func;
  qel::vokrun::t_settings.messageObj = obj;
}

void VokRun_SetProgressCallback(VokRunProgressFunc func) { qel::vokrun::t_settings.progressFunc = func; }

void VokRun_SetProgressValueCallback(VokRunProgressValueFunc func, void* value) {
  qel::vokrun::t_settings.progressValueFunc = func;
  qel::vokrun::t_settings.progressValue = value;
}

const char* VokRun_GetOutputFault(void) { return qel::vokrun::t_outputFault.c_str(); }

void VokRun_SetCommitGate(VokRunCommitGateFunc func, void* obj) {
  qel::vokrun::t_settings.commitGate = func;
  qel::vokrun::t_settings.commitGateObj = obj;
}

void VokRun_SetKeycode(const char* keycode) {
  std::snprintf(qel::vokrun::t_settings.keycode, sizeof qel::vokrun::t_settings.keycode, "%s",
                keycode != nullptr ? keycode : "");
}

void VokRun_RequestStop(void) { qel::vokrun::g_stopRequests.fetch_add(1); }

int64_t VokEncodeFile(const char* inputPath, const char* outputPath, uint32_t loopStart, uint32_t loopEnd,
                      int32_t truncate) {
  const RunScope run;
  EncodeResources r;
  const char* input = inputPath != nullptr ? inputPath : "";
  const char* output = outputPath != nullptr ? outputPath : "";
  r.source = BROK_OpenRead(input);
  if (r.source == nullptr) {
    Message("Can not open file (%s).\n", input);
    return -1;
  }
  const int32_t rate = BROK_GetSampleRate(r.source);
  const int32_t channels = BROK_GetNumChannels(r.source);
  int64_t frames = BROK_GetNumSamples(r.source);
  // The feed delivers two channels at most; refuse before anything is configured.
  if (channels < 1 || channels > 2) {
    Message("Can not encode %d channels, only mono or stereo (%s).\n", channels, input);
    return -1;
  }
  const bool wholeLoop = loopStart > loopEnd;
  if (truncate != 0 && !wholeLoop) {
    if (frames < loopEnd) {
      Message("Can not open file (%s).\n", input);
      return -1;
    }
    frames = loopEnd;
  }
  if (frames <= 0) return -1;

  // Written beside the output; it replaces the old file only when complete.
  qel::OutFile file(output);
  if (!file.ok()) {
    OutputFailed("Can not open file (%s).\n", output);
    return -1;
  }
  for (int i = 0; i < 3; ++i) r.rings[i] = DQRBF_Create(reinterpret_cast<uint8_t*>(t_rings[i]), kRing, kExtra);
  if (r.rings[0] != nullptr && r.rings[1] != nullptr && r.rings[2] != nullptr) {
    r.encoder = VOKENC_Create(2, r.rings, r.rings[2]);
  }
  if (r.encoder == nullptr) {
    Message("Can not create dqe.\n");
    return -1;
  }
  if (Keycode()[0] != '\0') VOKENC_SetKeyString(r.encoder, Keycode());
  const auto n = static_cast<uint32_t>(frames);
  const bool loop = wholeLoop || loopStart < loopEnd;
  ConfigureHeader(r.encoder, channels, static_cast<uint32_t>(rate), n, loop, wholeLoop ? 0 : loopStart,
                  wholeLoop ? n : loopEnd);
  VOKENC_Start(r.encoder);

  bool written = true;
  int64_t size = 0;
  while (VOKENC_GetStatus(r.encoder) < VOKENC_STAT_END && !StopRequested() && written) {
    Feed(r, channels);
    VOKENC_ExecHandle(r.encoder);
    const double done = static_cast<double>(VOKENC_GetEncodedSamples(r.encoder)) / static_cast<double>(n) * 100.0;
    Progress(static_cast<int32_t>(std::min(done, 100.0)));
    written = Drain(r.rings[2], file, size);
  }
  if (written && !StopRequested()) {
    VOKENC_ExecHandle(r.encoder);
    written = Drain(r.rings[2], file, size);
  }
  const bool complete = VOKENC_GetStatus(r.encoder) == VOKENC_STAT_END;
  if (!written) {
    OutputFailed("Can not write file (%s).\n", output);
    return -1;
  }
  if (!complete || StopRequested()) return -1;  // stopped: the old output stays as it was
  // The file goes to the disk before the turn to commit comes: only putting it in place
  // waits for the earlier outputs.
  if (!file.Sync()) {
    OutputFailed("Can not write file (%s).\n", output);
    return -1;
  }
  if (!MayCommit() || StopRequested()) return -1;
  if (!file.Commit()) {
    OutputFailed("Can not write file (%s).\n", output);
    return -1;
  }
  return size;
}

}  // extern "C"
