// fuzz-deps: qel_audiofile qel_runtime
// The chunk walk with marker chunks: the input is a list of chunks (kind, size field,
// body) placed after a valid head, so the fuzzer spends its time on cue, smpl, MARK,
// INST, LIST, pad and data chunks with sizes and counts that lie.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audiofile/brok.h"
#include "fuzz_brok_check.h"
#include "fuzz_brok_memfile.h"

namespace {

const char* const kWaveIds[] = {"cue ", "smpl", "LIST", "data", "PAD ", "pad ", "labl", "inst", "fmt ", "junk"};
const char* const kAiffIds[] = {"MARK", "INST", "SSND", "COMM", "NAME", "(c) ", "APPL", "AESD", "FVER", "junk"};

struct Builder {
  bool big;
  std::vector<uint8_t> out;
  void Id(const char* id) { out.insert(out.end(), id, id + 4); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
  }
  void U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(big ? v >> (8 - 8 * i) : v >> (8 * i)));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Builder b{(data[0] & 1) != 0, {}};
  const uint8_t channels = static_cast<uint8_t>(1 + (data[1] & 3));
  b.Id(b.big ? "FORM" : "RIFF");
  b.U32(0);
  b.Id(b.big ? "AIFF" : "WAVE");
  if (b.big) {
    b.Id("COMM");
    b.U32(18);
    b.U16(channels);
    b.U32(64);
    b.U16(16);
    const uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};  // 44100
    b.out.insert(b.out.end(), rate, rate + 10);
  } else {
    b.Id("fmt ");
    b.U32(16);
    b.U16(1);
    b.U16(channels);
    b.U32(44100);
    b.U32(44100u * 2 * channels);
    b.U16(static_cast<uint16_t>(2 * channels));
    b.U16(16);
  }
  // Records: kind byte, size byte pair (the size written), body length byte, body.
  size_t at = 2;
  while (at + 4 <= size) {
    const uint8_t kind = data[at];
    const uint16_t declared = static_cast<uint16_t>(data[at + 1] | (data[at + 2] << 8));
    size_t bodyLen = data[at + 3];
    at += 4;
    if (bodyLen > size - at) bodyLen = size - at;
    b.Id((b.big ? kAiffIds : kWaveIds)[kind % 10]);
    // Kind bit 7 keeps the true size; otherwise the fuzzer's.
    b.U32((kind & 0x80) != 0 ? static_cast<uint32_t>(bodyLen) : declared);
    b.out.insert(b.out.end(), data + at, data + at + bodyLen);
    at += bodyLen;
  }
  const uint32_t total = static_cast<uint32_t>(b.out.size() - 8);
  for (int i = 0; i < 4; ++i) {
    b.out[4 + i] = static_cast<uint8_t>(b.big ? total >> (24 - 8 * i) : total >> (8 * i));
  }

  fuzzbrok::g_input = {b.out.data(), static_cast<int64_t>(b.out.size())};
  GLIM_SetFileOps(&fuzzbrok::kOps);
  BrokHandle h = BROK_OpenRead("chunks");
  if (h != nullptr) {
    fuzzbrok::CheckAccepted(h, b.out.size());
    int32_t mode, first, last;
    BROK_GetInstLoop(h, 0, &mode, &first, &last);
    BROK_GetInstLoop(h, 1, &mode, &first, &last);
    BROK_Close(h);
  }
  GLIM_SetFileOps(nullptr);
  return 0;
}
