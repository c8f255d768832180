// fuzz-deps: qel_buffer
// Hostile bytes into every parse entry point of the buffer API: the stream header and the
// whole decode (with and without a keycode), the KOB archive with each slot's entry and
// bytes, the VUN tables; and the bytes taken as PCM through the encoder and back. Every
// call must return, with results that agree with the size queries: a decode never gives
// more than the header's total, a complete one gives exactly it, an entry's bytes are its
// size, an encode is its size query's size and decodes to its own frame count.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/qelaudio_buffer.h"

namespace {

// Outputs larger than these are not asked for (their size queries are still made).
constexpr uint64_t kMaxDecodeSamples = 1u << 22;
constexpr uint64_t kMaxEntryBytes = 1u << 24;
constexpr uint32_t kMaxEncodeFrames = 1u << 16;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Decode(const uint8_t* data, size_t size, const char* keycode) {
  QelbStreamInfo info;
  const QelbResult read = QELB_ReadStreamInfo(data, size, &info);
  if (read != QELB_OK) return;
  Check(info.channels >= 1 && info.channels <= 2 && info.frameCount > 0);
  const uint64_t samples = uint64_t{info.frameCount} * static_cast<uint64_t>(info.channels);
  if (samples > kMaxDecodeSamples) return;
  std::vector<int16_t> pcm(samples);
  size_t frames = 0;
  QelbStreamInfo again;
  const QelbResult result = QELB_DecodeStream(data, size, keycode, pcm.data(), info.frameCount, &again, &frames);
  Check(frames <= info.frameCount);
  Check(again.frameCount == info.frameCount && again.channels == info.channels);
  if (result == QELB_OK) Check(frames == info.frameCount);
  if (result == QELB_ERROR_TRUNCATED || result == QELB_ERROR_DECODE) Check(frames < info.frameCount);
  // One frame less room than the size query says is refused before anything is decoded.
  Check(QELB_DecodeStream(data, size, keycode, pcm.data(), info.frameCount - 1, nullptr, &frames) != QELB_OK);
}

void Archive(const uint8_t* data, size_t size) {
  QelbKob kob;
  if (QELB_KobOpenMemory(&kob, data, size) != QELB_OK) return;
  const uint32_t slots = QELB_KobGetSlotCount(&kob);
  Check(slots <= 65535);
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < slots && i < 64; ++i) {
    QelbKobEntry entry;
    if (QELB_KobGetEntry(&kob, i, &entry) != QELB_OK) continue;
    Check(uint64_t{entry.offset} + entry.sizeInBytes <= size);
    Check(std::memchr(entry.name, '\0', sizeof entry.name) != nullptr);
    if (entry.sizeInBytes > kMaxEntryBytes) continue;
    bytes.assign(entry.sizeInBytes + 1, 0);
    size_t written = 0;
    Check(QELB_KobReadEntry(&kob, i, bytes.data(), entry.sizeInBytes, &written) == QELB_OK);
    Check(written == entry.sizeInBytes && std::memcmp(bytes.data(), data + entry.offset, written) == 0);
    // An inside file is a stream too.
    Decode(data + entry.offset, entry.sizeInBytes, nullptr);
  }
  QelbKobEntry past;
  Check(QELB_KobGetEntry(&kob, slots, &past) == QELB_ERROR_INDEX);
  QELB_KobClose(&kob);
}

void Vun(const uint8_t* data, size_t size) {
  QelbVunInfo info;
  if (QELB_ReadVunInfo(data, size, &info) != QELB_OK) return;
  Check(info.trackCount <= QELB_VUN_MAX_TRACKS && info.phraseCount <= QELB_VUN_MAX_PHRASES &&
        info.songCount <= QELB_VUN_MAX_SONGS);
}

// The bytes as PCM; the last byte picks the channels, the loop and the keycode, the two
// before it where the loop lies.
void Encode(const uint8_t* data, size_t size) {
  if (size < 8) return;
  const uint8_t options = data[size - 1];
  const int32_t channels = 1 + (options & 1);
  const auto frames = static_cast<uint32_t>((size - 3) / 2 / static_cast<size_t>(channels));
  if (frames == 0 || frames > kMaxEncodeFrames) return;
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
  std::memcpy(pcm.data(), data, pcm.size() * 2);
  QelbEncodeOptions o;
  QELB_DefaultEncodeOptions(&o);
  o.loopMode = (options >> 1) % 3;
  o.loopStart = data[size - 3] * frames / 256;
  o.loopEnd = o.loopStart + 1 + data[size - 2] * (frames - o.loopStart - 1) / 255;
  o.keepAfterLoopEnd = (options >> 3) & 1;
  o.keycode = (options & 0x10) != 0 ? "fuzzed-key" : nullptr;
  const uint32_t rate = (options & 0x20) != 0 ? 8000u : 44100u;
  size_t need = 0;
  const QelbResult sized = QELB_GetEncodedSize(frames, channels, &o, &need);
  if (sized != QELB_OK) return;
  std::vector<uint8_t> out(need);
  size_t written = 0;
  Check(QELB_EncodeVok(pcm.data(), frames, channels, rate, &o, out.data(), out.size(), &written) == QELB_OK);
  Check(written == need);
  QelbStreamInfo info;
  Check(QELB_ReadStreamInfo(out.data(), out.size(), &info) == QELB_OK);
  const uint32_t kept = o.loopMode == QELB_LOOP_RANGE && o.keepAfterLoopEnd == 0 ? o.loopEnd : frames;
  Check(info.frameCount == kept + info.insertFrames);
  std::vector<int16_t> back(static_cast<size_t>(info.frameCount) * channels);
  size_t decoded = 0;
  Check(QELB_DecodeStream(out.data(), out.size(), o.keycode, back.data(), info.frameCount, nullptr, &decoded) ==
        QELB_OK);
  Check(decoded == info.frameCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kNothing[1] = {0};
  if (data == nullptr) data = kNothing;
  QELB_Init();
  Decode(data, size, nullptr);
  Decode(data, size, "fuzz key");
  Archive(data, size);
  Vun(data, size);
  Encode(data, size);
  QELB_Finish();
  return 0;
}
