// The decode job: a VOK (or WAV/AIFF) file through VOKDQD into a WAV or AIFF file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audiofile/brok.h"
#include "codec/vok/vokb.h"
#include "codec/vok/vokdqd.h"
#include "codec/vok/vokrun.h"
#include "codec/vok/vokrun_internal.h"
#include "platform/file.h"
#include "runtime/dqrbf.h"

namespace {

using namespace qel::vokrun;

// Large rings, so that each pump round moves a lot: every round costs a few buffer
// lock round trips and a decoder step, whatever it moves.
constexpr int32_t kRing = 64 * 1024;
constexpr int32_t kExtra = 128;

// The input ring, and the two channel rings, which hold 16-bit samples: the writer takes
// them straight from there. One set per thread, so decodes on several threads may run at once.
alignas(8) thread_local uint8_t t_inputRing[kRing + kExtra];
alignas(8) thread_local int16_t t_channelRings[2][(kRing + kExtra) / 2];

class DecodeResources {
 public:
  DecodeResources() {
    DQRBF_Init();
    VOKDQD_Init();
  }
  ~DecodeResources() {
    if (decoder != nullptr) {
      VOKDQD_Stop(decoder);
      VOKDQD_Destroy(decoder);
    }
    for (DqHandle& d : rings) {
      if (d != nullptr) DQ_Destroy(d);
    }
    if (input >= 0) qel::PlatFileClose(input);
    if (writer != nullptr) BROK_Discard(writer);  // not completed: an old output stays as it was
    VOKDQD_Finish();
    DQRBF_Finish();
  }
  DecodeResources(const DecodeResources&) = delete;
  DecodeResources& operator=(const DecodeResources&) = delete;

  int input = -1;
  int64_t inputPos = 0;
  BrokHandle writer = nullptr;
  DqHandle rings[3] = {nullptr, nullptr, nullptr};  // input, channel 0, channel 1
  VokDecHandle* decoder = nullptr;
};

// Fills the input ring from the file as far as it has room; at the file's end tells the
// decoder so.
void Feed(DecodeResources& r) {
  for (;;) {
    DqChunk c{};
    DQ_TakeChunk(r.rings[0], DQ_LANE_FREE, kRing, &c);
    if (c.data == nullptr || c.len <= 0) return;
    const int64_t read = qel::PlatFileReadAt(r.input, c.data, c.len, r.inputPos);
    const size_t got = read > 0 ? static_cast<size_t>(read) : 0;
    r.inputPos += static_cast<int64_t>(got);
    DqChunk used{c.data, static_cast<int32_t>(got)};
    DqChunk rest{c.data + got, c.len - static_cast<int32_t>(got)};
    DQ_ReturnChunk(r.rings[0], DQ_LANE_FREE, &rest);
    DQ_PassChunk(r.rings[0], DQ_LANE_DATA, &used);
    if (got < static_cast<size_t>(c.len)) {
      VOKDQD_SetInputEnded(r.decoder, 1);
      return;
    }
  }
}

const int16_t* Samples(const DqChunk& c) { return reinterpret_cast<const int16_t*>(c.data); }

// Writes the sample frames decoded so far, never more than the stream's total, straight
// from the channel rings. Returns the frames written.
uint32_t WriteDecoded(DecodeResources& r, int32_t channels, uint32_t remaining) {
  const bool stereo = channels == 2;
  uint32_t written = 0;
  while (written < remaining) {
    const auto want = static_cast<int32_t>(std::min<uint32_t>(remaining - written, kRing / 2));
    DqChunk a{};
    DQ_TakeChunk(r.rings[1], DQ_LANE_DATA, want * 2, &a);
    if (a.data == nullptr || a.len < 2) break;
    DqChunk b{};
    if (stereo) {
      // As many frames as both rings hold in one piece; the rest of the first goes back.
      DQ_TakeChunk(r.rings[2], DQ_LANE_DATA, a.len, &b);
      const int32_t both = b.data != nullptr ? std::max(b.len, 0) : 0;
      if (both < a.len) {
        DqChunk tail{a.data + both, a.len - both};
        DQ_ReturnChunk(r.rings[1], DQ_LANE_DATA, &tail);
        a.len = both;
      }
      if (both < 2) break;
    }
    const int32_t n = a.len / 2;
    BROK_WriteFrames(r.writer, Samples(a), stereo ? Samples(b) : nullptr, n);
    DQ_PassChunk(r.rings[1], DQ_LANE_FREE, &a);
    if (stereo) DQ_PassChunk(r.rings[2], DQ_LANE_FREE, &b);
    written += static_cast<uint32_t>(n);
  }
  return written;
}

}  // namespace

extern "C" int64_t VokDecodeFile(const char* inputPath, const char* outputPath) {
  const RunScope run;
  DecodeResources r;
  const char* input = inputPath != nullptr ? inputPath : "";
  const char* output = outputPath != nullptr ? outputPath : "";
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  r.input = qel::PlatFileOpenRead(input, &why);
  if (r.input < 0) {
    if (why == qel::PlatOpenError::kNotRegular) {
      Message("%s is not a regular file.\n", input);
    } else {
      Message("Can not open file (%s).\n", input);
    }
    return -1;
  }
  // The header: rate, channels and total samples (PCM sources have them further in).
  std::vector<uint8_t> head(VOKDQD_HEADER_WINDOW);
  const auto got = static_cast<int32_t>(
      std::max<int64_t>(qel::PlatFileReadAt(r.input, head.data(), static_cast<int64_t>(head.size()), 0), 0));
  VokbHandle facts{};
  VOKB_Reset(&facts);
  // What the player cannot play is not decoded either; the output takes two channels.
  if (got < 16 || VOKB_DecodeHeader(&facts, head.data(), got) <= 0 ||
      VOKB_CheckHeader(&facts, 2, qel::PlatFileSize(r.input)) != VOKB_HEADER_OK) {
    Message("Can not get vok hdr.\n");
    return -1;
  }
  const uint32_t total = facts.totalSamples;
  // The writer works on a temporary file beside the output; closing puts it in place.
  r.writer = BROK_CreateWrite(output, static_cast<int32_t>(facts.sampleRate), facts.channels, 16,
                              static_cast<int32_t>(std::min<uint32_t>(total, INT32_MAX)));
  if (r.writer == nullptr) {
    OutputFailed("Can not open file (%s).\n", output);
    return -1;
  }
  r.rings[0] = DQRBF_Create(t_inputRing, kRing, kExtra);
  for (int i = 0; i < 2; ++i)
    r.rings[i + 1] = DQRBF_Create(reinterpret_cast<uint8_t*>(t_channelRings[i]), kRing, kExtra);
  if (r.rings[0] != nullptr && r.rings[1] != nullptr && r.rings[2] != nullptr) {
    r.decoder = VOKDQD_Create(r.rings[0], 2, r.rings + 1);
  }
  if (r.decoder == nullptr) {
    Message("Can not create dqd.\n");
    return -1;
  }
  if (Keycode()[0] != '\0') VOKDQD_SetKeyString(r.decoder, Keycode());
  VOKDQD_Start(r.decoder);

  uint32_t written = 0;
  auto finished = [&r] {
    const int32_t state = VOKDQD_GetStat(r.decoder);
    return state == VOKDQD_STAT_END || state == VOKDQD_STAT_ERROR;
  };
  while (!finished() && !StopRequested()) {
    Feed(r);
    VOKDQD_ExecHandle(r.decoder);
    const uint64_t done = total == 0 ? 100 : uint64_t{VOKDQD_GetDecodedSamples(r.decoder)} * 100 / total;
    Progress(static_cast<int32_t>(std::min<uint64_t>(done, 100)));
    written += WriteDecoded(r, facts.channels, total - written);
  }
  if (StopRequested() || VOKDQD_GetStat(r.decoder) == VOKDQD_STAT_ERROR) return -1;
  VOKDQD_ExecHandle(r.decoder);
  written += WriteDecoded(r, facts.channels, total - written);
  // A stream that ends before its header's total gives what it holds, nothing invented:
  // closing writes the sizes of the frames actually written.
  const int64_t size = BROK_GetFileSize(r.writer);
  const int32_t closed = BROK_Close(r.writer);
  r.writer = nullptr;
  if (closed != 0) {
    OutputFailed("Can not write file (%s).\n", output);
    return -1;
  }
  if (written < total) {
    Message("%s: stream ends after %u of %u samples.\n", input, written, total);
    return VOKRUN_DECODE_SHORT;
  }
  return size;
}
