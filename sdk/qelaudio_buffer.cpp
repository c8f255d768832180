#include "sdk/qelaudio_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "codec/vem/vemdqd.h"
#include "codec/vok/vokb.h"
#include "codec/vok/vokdqd.h"
#include "codec/vok/vokenc.h"
#include "codec/vok/wup.h"
#include "kob/kob.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "runtime/dqrbf.h"
#include "runtime/qelstart.h"
#include "vun/vunfmt.h"

namespace {

// ---- Results ----

// One text per result, in the enum's order.
constexpr const char* kResultTexts[] = {
    "success",
    "the buffer library is not started (call QELB_Init first)",
    "an argument is null or outside its range",
    "the output buffer is too small",
    "the bytes are not of the expected format",
    "the data ends before what its header describes",
    "the stream's header describes what this library cannot decode",
    "the stream is scrambled with a keycode; give the keycode to decode it",
    "a keycode has 3 to 255 characters",
    "every decoder or encoder of the process is in use",
    "the file cannot be opened or read",
    "the index is past the end of the table",
    "the decoder stopped in the middle of the stream",
    "the encoder stopped before the end of the stream",
};
constexpr int kResultCount = static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0]);
static_assert(kResultCount == QELB_ERROR_ENCODE + 1, "one text per result");

// ---- Start and end ----

std::mutex g_startLock;
qel::StartCount g_starts{g_startLock};
std::atomic<int> g_started{0};

// Every call holds the libraries it uses started for its length, so an end elsewhere (the
// program's own use of them, or a last QELB_Finish racing the call) never clears a pool
// under it.
class Libraries {
 public:
  Libraries() {
    DQRBF_Init();
    VOKDQD_Init();
    VEMDQD_Init();
    VOKENC_Init();
  }
  ~Libraries() {
    VOKENC_Finish();
    VEMDQD_Finish();
    VOKDQD_Finish();
    DQRBF_Finish();
  }
  Libraries(const Libraries&) = delete;
  Libraries& operator=(const Libraries&) = delete;
};

bool Started() { return g_started.load(std::memory_order_acquire) > 0; }

// ---- Work buffers ----

// The rings of one call: the input rings of the encoder tool's encode and decode runs, so
// each codec sees its input in the same pieces as there (the VOK decoder reads a header of
// up to 64 KB in one piece); the decoded samples do not depend on the size of the rings
// they are taken from. One set per thread, so calls on several threads run at once; a call
// never runs inside another on one thread.
constexpr int32_t kVokDecodeRing = 64 * 1024;
constexpr int32_t kVokDecodeExtra = 128;
constexpr int32_t kVokOutRing = 16384;
constexpr int32_t kVokOutExtra = 128;
constexpr int32_t kVemRing = 16384;
constexpr int32_t kVemExtra = 4096;
constexpr int32_t kEncodeRing = 16384;
constexpr int32_t kEncodeExtra = 128;

struct alignas(16) WorkArea {
  union {
    struct {
      int16_t input[(kVokDecodeRing + kVokDecodeExtra) / 2];
      int16_t channels[2][(kVokOutRing + kVokOutExtra) / 2];
    } vok;
    struct {
      int16_t rings[2][(kVemRing + kVemExtra) / 2];
      alignas(16) uint8_t decoder[VEMDQD_WORK_SIZE];
    } vem;
    int16_t encode[3][(kEncodeRing + kEncodeExtra) / 2];
  };
};
thread_local WorkArea t_work;
static_assert(sizeof(WorkArea) < 100 * 1024, "the header promises each calling thread less than 100 KB");

uint8_t* Bytes(int16_t* ring) { return reinterpret_cast<uint8_t*>(ring); }
const int16_t* Samples(const DqChunk& c) { return reinterpret_cast<const int16_t*>(c.data); }

// Rings destroyed whatever way a call ends.
struct Rings {
  DqHandle ring[3] = {nullptr, nullptr, nullptr};
  Rings() = default;
  Rings(const Rings&) = delete;
  Rings& operator=(const Rings&) = delete;
  ~Rings() {
    for (DqHandle& d : ring) {
      if (d != nullptr) DQ_Destroy(d);
    }
  }
  bool Made(int n) const {
    for (int i = 0; i < n; ++i) {
      if (ring[i] == nullptr) return false;
    }
    return true;
  }
};

// Keycode rule of the encoder tool: none, or 3 to 255 characters.
bool KeycodeOk(const char* keycode) {
  if (keycode == nullptr || keycode[0] == '\0') return true;
  const size_t n = std::strlen(keycode);
  return n >= 3 && n <= 255;
}
bool HasKeycode(const char* keycode) { return keycode != nullptr && keycode[0] != '\0'; }

// ---- Stream headers ----

// A header offset is 16 bits wide: the whole header lies in the first 65539 bytes.
constexpr size_t kMaxHeaderBytes = 0xFFFF + 4;
// Passes without any movement before a decode is given up as stuck. Every other pass moves
// input bytes in, takes decoded frames out or has the decoder consume input, and each of
// those counts only grows and is bounded by the input's size or the header's total, so
// every decode ends.
constexpr int kIdleLimit = 64;

// Flags 8..15 in a version 4 or later header take the key from the keycode; 16 and above
// use a key derived from the header itself.
bool NeedsKey(int32_t version, int32_t flags) { return version >= 4 && flags >= 8 && flags < 16; }

QelbResult ReadInfo(const uint8_t* bytes, size_t size, QelbStreamInfo* info) {
  *info = QelbStreamInfo{};
  info->loopStart = info->loopEnd = QELB_NO_LOOP;
  // Bytes that agree with the header's mark as far as they go are a cut stream.
  if (size == 0 || bytes[0] != 0x80 || (size >= 2 && bytes[1] != 0x00)) return QELB_ERROR_FORMAT;
  const auto got = static_cast<int32_t>(std::min(size, kMaxHeaderBytes));
  if (got < 20) return QELB_ERROR_TRUNCATED;
  // The decoder's own header reader decides; a VEM header only needs recognising here.
  VokbHandle header{};
  VOKB_Reset(&header);
  header.vemAttached = 1;
  const int32_t length = VOKB_DecodeHeaderVok(&header, bytes, got);
  if (length == 0) return QELB_ERROR_TRUNCATED;
  if (length < 0) return length == -3 ? QELB_ERROR_UNSUPPORTED : QELB_ERROR_FORMAT;
  if (VOKB_CheckHeader(&header, 2, static_cast<int64_t>(size)) != VOKB_HEADER_OK) return QELB_ERROR_UNSUPPORTED;
  if (header.totalSamples > INT32_MAX) return QELB_ERROR_UNSUPPORTED;
  const bool vem = header.kind == VOKB_KIND_VEM;
  info->kind = vem ? QELB_KIND_VEM : QELB_KIND_VOK;
  info->channels = header.channels;
  info->sampleRate = header.sampleRate;
  info->frameCount = header.totalSamples;
  if (vem) {
    // The VEM decoder reads version and flags itself, at the same offsets; its flags byte is signed.
    const int32_t flags = static_cast<int8_t>(bytes[0x13]);
    info->scrambled = flags >= 8 ? 1 : 0;
    info->needsKey = NeedsKey(bytes[0x12], flags) ? 1 : 0;
    return QELB_OK;
  }
  info->scrambled = header.version >= 4 && header.flags >= 8 ? 1 : 0;
  info->needsKey = NeedsKey(header.version, header.flags) ? 1 : 0;
  if (header.loopCount == 1) {
    info->loopStart = header.loopStartSample;
    info->loopEnd = header.loopEndSample;
    info->insertFrames = header.loopInsertSamples;
  }
  return QELB_OK;
}

// ---- VOK decode ----

// Moves input bytes into the ring as far as it has room; at the input's end tells the
// decoder so.
void FeedDecoder(DqHandle ring, VokDecHandle* decoder, const uint8_t* bytes, size_t size, size_t& pos) {
  for (;;) {
    DqChunk c{};
    DQ_TakeChunk(ring, DQ_LANE_FREE, kVokDecodeRing, &c);
    if (c.data == nullptr || c.len <= 0) return;
    const size_t got = std::min(static_cast<size_t>(c.len), size - pos);
    std::memcpy(c.data, bytes + pos, got);
    pos += got;
    DqChunk used{c.data, static_cast<int32_t>(got)};
    DqChunk rest{c.data + got, c.len - static_cast<int32_t>(got)};
    DQ_ReturnChunk(ring, DQ_LANE_FREE, &rest);
    DQ_PassChunk(ring, DQ_LANE_DATA, &used);
    if (got < static_cast<size_t>(c.len)) {
      VOKDQD_SetInputEnded(decoder, 1);
      return;
    }
  }
}

// Interleaves the frames decoded so far into pcm, never past `remaining`. Frames moved.
uint32_t TakeDecoded(const Rings& r, int32_t channels, int16_t* pcm, uint32_t remaining) {
  const bool stereo = channels == 2;
  uint32_t moved = 0;
  while (moved < remaining) {
    const auto want = static_cast<int32_t>(std::min<uint32_t>(remaining - moved, kVokOutRing / 2));
    DqChunk a{};
    DQ_TakeChunk(r.ring[1], DQ_LANE_DATA, want * 2, &a);
    if (a.data == nullptr || a.len < 2) break;
    DqChunk b{};
    if (stereo) {
      // As many frames as both rings hold in one piece; the rest of the first goes back.
      DQ_TakeChunk(r.ring[2], DQ_LANE_DATA, a.len, &b);
      const int32_t both = b.data != nullptr ? std::max(b.len, 0) : 0;
      if (both < a.len) {
        DqChunk tail{a.data + both, a.len - both};
        DQ_ReturnChunk(r.ring[1], DQ_LANE_DATA, &tail);
        a.len = both;
      }
      if (both < 2) {
        if (a.len > 0) DQ_ReturnChunk(r.ring[1], DQ_LANE_DATA, &a);
        if (b.data != nullptr && b.len > 0) DQ_ReturnChunk(r.ring[2], DQ_LANE_DATA, &b);
        break;
      }
    }
    const int32_t n = a.len / 2;
    int16_t* out = pcm + static_cast<size_t>(moved) * static_cast<size_t>(channels);
    if (stereo) {
      for (int32_t i = 0; i < n; ++i) {
        out[2 * i] = Samples(a)[i];
        out[2 * i + 1] = Samples(b)[i];
      }
    } else {
      std::memcpy(out, a.data, static_cast<size_t>(n) * 2);
    }
    DQ_PassChunk(r.ring[1], DQ_LANE_FREE, &a);
    if (stereo) DQ_PassChunk(r.ring[2], DQ_LANE_FREE, &b);
    moved += static_cast<uint32_t>(n);
  }
  return moved;
}

QelbResult DecodeVok(const uint8_t* bytes, size_t size, const char* keycode, const QelbStreamInfo& info, int16_t* pcm,
                     uint32_t& decoded) {
  Rings r;
  r.ring[0] = DQRBF_Create(Bytes(t_work.vok.input), kVokDecodeRing, kVokDecodeExtra);
  r.ring[1] = DQRBF_Create(Bytes(t_work.vok.channels[0]), kVokOutRing, kVokOutExtra);
  r.ring[2] = DQRBF_Create(Bytes(t_work.vok.channels[1]), kVokOutRing, kVokOutExtra);
  if (!r.Made(3)) return QELB_ERROR_BUSY;
  VokDecHandle* decoder = VOKDQD_Create(r.ring[0], 2, r.ring + 1);
  if (decoder == nullptr) return QELB_ERROR_BUSY;
  if (HasKeycode(keycode)) VOKDQD_SetKeyString(decoder, keycode);
  VOKDQD_Start(decoder);
  const uint32_t total = info.frameCount;
  size_t pos = 0;
  int idle = 0;
  auto finished = [decoder] {
    const int32_t state = VOKDQD_GetStat(decoder);
    return state == VOKDQD_STAT_END || state == VOKDQD_STAT_ERROR;
  };
  while (!finished() && idle <= kIdleLimit) {
    const size_t before = pos;
    const uint32_t consumed = VOKDQD_GetConsumedBytes(decoder);
    FeedDecoder(r.ring[0], decoder, bytes, size, pos);
    VOKDQD_ExecHandle(decoder);
    const uint32_t moved = TakeDecoded(r, info.channels, pcm + size_t{decoded} * info.channels, total - decoded);
    decoded += moved;
    const bool progress = pos != before || moved > 0 || VOKDQD_GetConsumedBytes(decoder) != consumed;
    idle = progress ? 0 : idle + 1;
  }
  const int32_t state = VOKDQD_GetStat(decoder);
  if (state != VOKDQD_STAT_ERROR) {
    VOKDQD_ExecHandle(decoder);
    decoded += TakeDecoded(r, info.channels, pcm + size_t{decoded} * info.channels, total - decoded);
  }
  VOKDQD_Stop(decoder);
  VOKDQD_Destroy(decoder);
  if (decoded >= total) return QELB_OK;
  // Short of the total: the input ran out (a cut stream), or the decoder gave up on bytes
  // it still had.
  return pos >= size && state != VOKDQD_STAT_ERROR ? QELB_ERROR_TRUNCATED : QELB_ERROR_DECODE;
}

// ---- VEM decode ----

QelbResult DecodeVem(const uint8_t* bytes, size_t size, const char* keycode, const QelbStreamInfo& info, int16_t* pcm,
                     uint32_t& decoded) {
  Rings r;
  r.ring[0] = DQRBF_Create(Bytes(t_work.vem.rings[0]), kVemRing, kVemExtra);
  r.ring[1] = DQRBF_Create(Bytes(t_work.vem.rings[1]), kVemRing, kVemExtra);
  if (!r.Made(2)) return QELB_ERROR_BUSY;
  const DqHandle outs[1] = {r.ring[1]};
  VemDqdHandle decoder = VEMDQD_Create(r.ring[0], 1, outs, t_work.vem.decoder,
                                       static_cast<int32_t>(sizeof t_work.vem.decoder));
  if (decoder == nullptr) return QELB_ERROR_BUSY;
  if (HasKeycode(keycode)) {
    const VokKey key = WUP_MakeKey(keycode, static_cast<int32_t>(std::strlen(keycode)));
    const uint16_t words[4] = {0, key.start, key.mul, key.inc};
    VEMDQD_SetKey(decoder, words);
  }
  VEMDQD_Start(decoder);
  const uint32_t total = info.frameCount;
  size_t pos = 0;
  bool inputEnded = false;
  int idle = 0;
  for (;;) {
    int64_t moved = 0;
    // The input ring as full as it goes: the decoder works through whole blocks of it.
    while (!inputEnded) {
      DqChunk room{};
      DQ_TakeChunk(r.ring[0], DQ_LANE_FREE, kVemRing, &room);
      if (room.len <= 0) {
        if (room.data != nullptr) DQ_ReturnChunk(r.ring[0], DQ_LANE_FREE, &room);
        break;
      }
      const size_t got = std::min(static_cast<size_t>(room.len), size - pos);
      std::memcpy(room.data, bytes + pos, got);
      pos += got;
      if (got > 0) {
        DqChunk data{room.data, static_cast<int32_t>(got)};
        DQ_PassChunk(r.ring[0], DQ_LANE_DATA, &data);
        moved += static_cast<int64_t>(got);
      }
      if (static_cast<int32_t>(got) < room.len) {
        DqChunk rest{room.data + got, room.len - static_cast<int32_t>(got)};
        DQ_ReturnChunk(r.ring[0], DQ_LANE_FREE, &rest);
        inputEnded = true;
      }
    }
    VEMDQD_ExecServer(decoder);
    while (DQ_LaneBytes(r.ring[1], DQ_LANE_DATA) > 0) {
      DqChunk chunk{};
      DQ_TakeChunk(r.ring[1], DQ_LANE_DATA, kVemRing, &chunk);
      if (chunk.len <= 0) break;
      // Never more than the header's total.
      const auto frames = static_cast<uint32_t>(std::min<int64_t>(chunk.len / 2, int64_t{total} - decoded));
      std::memcpy(pcm + decoded, chunk.data, size_t{frames} * 2);
      decoded += frames;
      moved += chunk.len;
      DQ_PassChunk(r.ring[1], DQ_LANE_FREE, &chunk);
    }
    const int32_t state = VEMDQD_GetStat(decoder);
    if (state == VEMDQD_STAT_END && DQ_LaneBytes(r.ring[1], DQ_LANE_DATA) == 0) break;
    // Nothing fed and nothing decoded for a while: the decoder waits for what will never
    // come (a stream cut short, or bytes it cannot read).
    idle = moved > 0 ? 0 : idle + 1;
    if (idle > kIdleLimit) break;
  }
  VEMDQD_Destroy(decoder);
  return decoded >= total ? QELB_OK : QELB_ERROR_TRUNCATED;
}

// ---- VOK encode ----

struct EncodePlan {
  bool loop = false;
  uint32_t frames = 0;  // input frames encoded (after a cut at the loop end)
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  VokLoopLayout layout{};
  uint32_t headerOffset = 0;
  uint64_t sizeInBytes = 0;
};

QelbResult Plan(uint32_t frames, int32_t channels, const QelbEncodeOptions& o, EncodePlan* plan) {
  if (channels < 1 || channels > 2 || frames == 0 || frames > INT32_MAX - 64) return QELB_ERROR_ARGUMENT;
  if (!KeycodeOk(o.keycode)) return QELB_ERROR_KEYCODE;
  EncodePlan p;
  p.frames = frames;
  switch (o.loopMode) {
    case QELB_LOOP_NONE: break;
    case QELB_LOOP_WHOLE:
      p.loop = true;
      p.loopStart = 0;
      p.loopEnd = frames;
      break;
    case QELB_LOOP_RANGE:
      if (o.loopStart >= o.loopEnd || o.loopEnd > frames) return QELB_ERROR_ARGUMENT;
      p.loop = true;
      p.loopStart = o.loopStart;
      p.loopEnd = o.loopEnd;
      if (o.keepAfterLoopEnd == 0) p.frames = o.loopEnd;
      break;
    default: return QELB_ERROR_ARGUMENT;
  }
  uint64_t total = p.frames;
  if (p.loop) {
    VOKENC_CalcLoopLayout(channels, p.loopStart, p.loopEnd, &p.layout);
    p.headerOffset = p.layout.headerOffset;
    total += p.layout.insertSamples;
  } else {
    p.headerOffset = static_cast<uint32_t>(VOKENC_CalcHeaderOffset(0, 0, 4, 4));
  }
  // The header, whole 32-sample blocks of every channel, then the end record: 18 bytes, or
  // with a loop enough to make the stream a multiple of 2048 bytes.
  const uint64_t written = uint64_t{p.headerOffset} + 4 + (total + 31) / 32 * VOKENC_FRAME_BYTES * channels;
  p.sizeInBytes = p.loop ? (written + 18 + 2047) / 2048 * 2048 : written + 18;
  *plan = p;
  return QELB_OK;
}

void ConfigureHeader(VokEncHandle* enc, int32_t channels, uint32_t rate, const EncodePlan& p) {
  VOKENC_SetHeaderOffset(enc, p.headerOffset);
  VOKENC_SetSampleRate(enc, rate);
  VOKENC_SetNumChannels(enc, channels);
  VOKENC_SetBitsPerSample(enc, 4);
  if (!p.loop) {
    VOKENC_SetTotalSamples(enc, p.frames);
    VOKENC_SetLoopInsertSamples(enc, 0);
    return;
  }
  const VokLoopLayout& l = p.layout;
  VOKENC_SetTotalSamples(enc, p.frames + l.insertSamples);
  VOKENC_SetNumLoops(enc, 1);
  VOKENC_SetLoopInsertSamples(enc, l.insertSamples);
  VOKENC_SetLoopStartSample(enc, p.loopStart + l.insertSamples);
  VOKENC_SetLoopStartByte(enc, l.loopStartByte);
  VOKENC_SetLoopEndSample(enc, p.loopEnd + l.insertSamples);
  VOKENC_SetLoopEndByte(enc, l.loopEndByte);
}

// The encode run's feed over memory: as many sample frames as half of channel 0's room
// allows, the same count into channel 1 for stereo; silence past the input's end (the
// encoder never takes more than it was told to encode).
void FeedEncoder(const Rings& r, const int16_t* pcm, uint32_t frames, int32_t channels, uint32_t& pos) {
  DqChunk c0{};
  DqChunk c1{};
  DQ_TakeChunk(r.ring[0], DQ_LANE_FREE, kEncodeRing, &c0);
  int32_t n = (std::max(c0.len, 0) / 4) * 2;
  if (channels == 2) {
    DQ_TakeChunk(r.ring[1], DQ_LANE_FREE, kEncodeRing, &c1);
    n = std::min(n, (std::max(c1.len, 0) / 4) * 2);
  }
  if (n > 0) {
    auto* s0 = reinterpret_cast<int16_t*>(c0.data);
    auto* s1 = channels == 2 ? reinterpret_cast<int16_t*>(c1.data) : nullptr;
    for (int32_t i = 0; i < n; ++i) {
      const bool inside = pos < frames;
      const size_t at = size_t{pos} * static_cast<size_t>(channels);
      s0[i] = inside ? pcm[at] : 0;
      if (s1 != nullptr) s1[i] = inside ? pcm[at + 1] : 0;
      if (inside) ++pos;
    }
  }
  auto settle = [n](DqHandle ring, const DqChunk& chunk) {
    if (chunk.data == nullptr || chunk.len <= 0) return;
    DqChunk rest{chunk.data + n * 2, chunk.len - n * 2};
    DqChunk used{chunk.data, n * 2};
    DQ_ReturnChunk(ring, DQ_LANE_FREE, &rest);
    DQ_PassChunk(ring, DQ_LANE_DATA, &used);
  };
  settle(r.ring[0], c0);
  if (channels == 2) settle(r.ring[1], c1);
}

// Appends the output ring's data to out. False when out has no room for it.
bool DrainEncoder(DqHandle ring, uint8_t* out, size_t outBytes, size_t& size) {
  bool ok = true;
  while (DQ_LaneBytes(ring, DQ_LANE_DATA) > 0) {
    DqChunk c{};
    DQ_TakeChunk(ring, DQ_LANE_DATA, kEncodeRing, &c);
    if (c.data == nullptr || c.len <= 0) break;
    const auto n = static_cast<size_t>(c.len);
    if (ok && n <= outBytes - size) {
      std::memcpy(out + size, c.data, n);
      size += n;
    } else {
      ok = false;
    }
    DQ_PassChunk(ring, DQ_LANE_FREE, &c);
  }
  return ok;
}

// ---- KOB ----

constexpr uint8_t kKobMagic[4] = {'K', 'O', 'B', 0};

// Reads length bytes at offset of an open archive. False when they are not all there.
bool KobRead(const QelbKob& kob, uint64_t offset, void* out, size_t length) {
  if (offset > kob.sizeInBytes || length > kob.sizeInBytes - offset) return false;
  if (length == 0) return true;
  if (kob.memory != nullptr) {
    std::memcpy(out, kob.memory + offset, length);
    return true;
  }
  return qel::PlatFileReadAt(kob.file, out, static_cast<int64_t>(length), static_cast<int64_t>(offset)) ==
         static_cast<int64_t>(length);
}

QelbResult KobOpen(QelbKob* kob) {
  uint8_t head[8];
  if (!KobRead(*kob, 0, head, 4) || std::memcmp(head, kKobMagic, 4) != 0) return QELB_ERROR_FORMAT;
  if (!KobRead(*kob, 0, head, sizeof head)) return QELB_ERROR_TRUNCATED;
  const uint32_t slots = qel::LoadLe32(head + 4);
  if (slots > KOB_MAX_SLOTS) return QELB_ERROR_FORMAT;
  uint8_t locator[8];
  if (!KobRead(*kob, 8ull * slots + 8, locator, sizeof locator)) return QELB_ERROR_TRUNCATED;
  kob->slotCount = slots;
  // Names are given only where the whole table lies inside the archive.
  const uint32_t tableOffset = qel::LoadLe32(locator);
  const uint32_t tableBytes = qel::LoadLe32(locator + 4);
  const uint64_t needed = uint64_t{KOB_NAME_RECORD_SIZE} * slots;
  const bool names = slots > 0 && tableOffset >= KOB_HeaderSize(slots) && tableBytes >= needed &&
                     tableOffset <= kob->sizeInBytes && needed <= kob->sizeInBytes - tableOffset;
  kob->nameTableOffset = names ? tableOffset : 0;
  kob->isOpen = 1;
  return QELB_OK;
}

bool KobUsable(const QelbKob* kob) { return kob != nullptr && kob->isOpen == 1; }

QelbResult KobEntryAt(const QelbKob& kob, uint32_t index, KobEntry* entry) {
  if (index >= kob.slotCount) return QELB_ERROR_INDEX;
  uint8_t bytes[8];
  if (!KobRead(kob, 8ull + 8ull * index, bytes, sizeof bytes)) return QELB_ERROR_TRUNCATED;
  entry->offset = qel::LoadLe32(bytes);
  entry->lengthInBytes = qel::LoadLe32(bytes + 4);
  if (uint64_t{entry->offset} + entry->lengthInBytes > kob.sizeInBytes) return QELB_ERROR_TRUNCATED;
  return QELB_OK;
}

// ---- VUN ----

QelbResult VunInfoFrom(const uint8_t* bytes, size_t size, QelbVunInfo* info) {
  *info = QelbVunInfo{};
  if (size < VUN_HEADER_BYTES) return QELB_ERROR_TRUNCATED;
  VunLayout layout{};
  if (VUN_ParseHeader(bytes, VUN_HEADER_BYTES, &layout) != 0) return QELB_ERROR_FORMAT;
  info->alignment = layout.align;
  info->blockRate = static_cast<uint32_t>(layout.blockRate);
  info->trackCount = std::min<uint32_t>(layout.numTracks, QELB_VUN_MAX_TRACKS);
  for (uint32_t t = 0; t < info->trackCount; ++t) {
    info->tracks[t].channels = layout.tracks[t].channels;
    info->tracks[t].sampleRate = layout.tracks[t].rate;
  }
  info->phraseCount = std::min<uint32_t>(layout.numPhrases, QELB_VUN_MAX_PHRASES);
  for (uint32_t i = 0; i < info->phraseCount; ++i) {
    const VunPhrase& p = layout.phrases[i];
    info->phrases[i] = QelbVunPhrase{p.offset, p.size, p.samples, p.rate};
  }
  info->songCount = std::min<uint32_t>(layout.numSongs, QELB_VUN_MAX_SONGS);
  for (uint32_t i = 0; i < info->songCount; ++i) {
    const VunSong& g = layout.songs[i];
    info->songs[i] = QelbVunSong{g.beginPhrase, g.endPhrase, g.loopStart, g.loopEnd};
  }
  return QELB_OK;
}

static_assert(QELB_VUN_MAX_TRACKS == VUN_MAX_TRACKS && QELB_VUN_MAX_PHRASES == VUN_MAX_PHRASES &&
                  QELB_VUN_MAX_SONGS == VUN_MAX_SONGS,
              "the public tables hold what the format does");

}  // namespace

extern "C" {

const char* QELB_ResultText(QelbResult result) {
  const int i = static_cast<int>(result);
  return i >= 0 && i < kResultCount ? kResultTexts[i] : "unknown result";
}

void QELB_Init(void) {
  g_starts.Start([] {
    DQRBF_Init();
    VOKDQD_Init();
    VEMDQD_Init();
    VOKENC_Init();
  });
  g_started.fetch_add(1, std::memory_order_acq_rel);
}

void QELB_Finish(void) {
  const bool counted = g_starts.Finish([] {
    VOKENC_Finish();
    VEMDQD_Finish();
    VOKDQD_Finish();
    DQRBF_Finish();
  });
  if (counted) g_started.fetch_sub(1, std::memory_order_acq_rel);
}

QelbResult QELB_ReadStreamInfo(const void* stream, size_t size, QelbStreamInfo* info) {
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (stream == nullptr || info == nullptr) return QELB_ERROR_ARGUMENT;
  return ReadInfo(static_cast<const uint8_t*>(stream), size, info);
}

QelbResult QELB_DecodeStream(const void* stream, size_t size, const char* keycode, int16_t* pcm, size_t pcmFrames,
                             QelbStreamInfo* info, size_t* framesDecoded) {
  if (framesDecoded != nullptr) *framesDecoded = 0;
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (stream == nullptr) return QELB_ERROR_ARGUMENT;
  if (!KeycodeOk(keycode)) return QELB_ERROR_KEYCODE;
  QelbStreamInfo facts{};
  const auto* bytes = static_cast<const uint8_t*>(stream);
  const QelbResult read = ReadInfo(bytes, size, &facts);
  if (info != nullptr) *info = facts;
  if (read != QELB_OK) return read;
  if (facts.needsKey != 0 && !HasKeycode(keycode)) return QELB_ERROR_KEY_NEEDED;
  if (pcm == nullptr && facts.frameCount > 0) return QELB_ERROR_ARGUMENT;
  if (pcmFrames < facts.frameCount) return QELB_ERROR_BUFFER_SMALL;
  const Libraries libraries;
  uint32_t decoded = 0;
  const QelbResult result = facts.kind == QELB_KIND_VEM ? DecodeVem(bytes, size, keycode, facts, pcm, decoded)
                                                        : DecodeVok(bytes, size, keycode, facts, pcm, decoded);
  if (framesDecoded != nullptr) *framesDecoded = decoded;
  return result;
}

void QELB_DefaultEncodeOptions(QelbEncodeOptions* options) {
  if (options == nullptr) return;
  *options = QelbEncodeOptions{};
  options->loopMode = QELB_LOOP_NONE;
}

QelbResult QELB_GetEncodedSize(uint32_t frames, int32_t channels, const QelbEncodeOptions* options,
                               size_t* sizeInBytes) {
  if (sizeInBytes != nullptr) *sizeInBytes = 0;
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (sizeInBytes == nullptr) return QELB_ERROR_ARGUMENT;
  QelbEncodeOptions defaults;
  QELB_DefaultEncodeOptions(&defaults);
  EncodePlan plan;
  const QelbResult planned = Plan(frames, channels, options != nullptr ? *options : defaults, &plan);
  if (planned != QELB_OK) return planned;
  if (plan.sizeInBytes > SIZE_MAX) return QELB_ERROR_ARGUMENT;
  *sizeInBytes = static_cast<size_t>(plan.sizeInBytes);
  return QELB_OK;
}

QelbResult QELB_EncodeVok(const int16_t* pcm, uint32_t frames, int32_t channels, uint32_t sampleRate,
                          const QelbEncodeOptions* options, void* out, size_t outBytes, size_t* writtenBytes) {
  if (writtenBytes != nullptr) *writtenBytes = 0;
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (pcm == nullptr || out == nullptr) return QELB_ERROR_ARGUMENT;
  if (sampleRate < VOKB_MIN_RATE || sampleRate > VOKB_MAX_RATE) return QELB_ERROR_ARGUMENT;
  QelbEncodeOptions defaults;
  QELB_DefaultEncodeOptions(&defaults);
  const QelbEncodeOptions& o = options != nullptr ? *options : defaults;
  EncodePlan plan;
  const QelbResult planned = Plan(frames, channels, o, &plan);
  if (planned != QELB_OK) return planned;
  if (plan.sizeInBytes > outBytes) return QELB_ERROR_BUFFER_SMALL;

  const Libraries libraries;
  Rings r;
  for (int i = 0; i < 3; ++i) r.ring[i] = DQRBF_Create(Bytes(t_work.encode[i]), kEncodeRing, kEncodeExtra);
  if (!r.Made(3)) return QELB_ERROR_BUSY;
  // Two inputs always, as the encode run gives them: the handle's layout does not depend
  // on the channel count.
  VokEncHandle* encoder = VOKENC_Create(2, r.ring, r.ring[2]);
  if (encoder == nullptr) return QELB_ERROR_BUSY;
  if (HasKeycode(o.keycode)) VOKENC_SetKeyString(encoder, o.keycode);
  ConfigureHeader(encoder, channels, sampleRate, plan);
  VOKENC_Start(encoder);

  auto* bytes = static_cast<uint8_t*>(out);
  size_t size = 0;
  uint32_t pos = 0;
  bool fits = true;
  while (VOKENC_GetStatus(encoder) < VOKENC_STAT_END && fits) {
    FeedEncoder(r, pcm, plan.frames, channels, pos);
    VOKENC_ExecHandle(encoder);
    fits = DrainEncoder(r.ring[2], bytes, outBytes, size);
  }
  if (fits) {
    VOKENC_ExecHandle(encoder);
    fits = DrainEncoder(r.ring[2], bytes, outBytes, size);
  }
  const bool complete = VOKENC_GetStatus(encoder) == VOKENC_STAT_END;
  VOKENC_Destroy(encoder);
  // The size query and the encoder agree by construction; a stream that came out otherwise
  // is not handed over as a good one.
  if (!fits) return QELB_ERROR_BUFFER_SMALL;
  if (!complete || size != plan.sizeInBytes) return QELB_ERROR_ENCODE;
  if (writtenBytes != nullptr) *writtenBytes = size;
  return QELB_OK;
}

QelbResult QELB_KobOpenFile(QelbKob* kob, const char* path) {
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (kob == nullptr || path == nullptr) return QELB_ERROR_ARGUMENT;
  *kob = QelbKob{};
  kob->file = -1;
  const int fd = qel::PlatFileOpenRead(path);
  if (fd < 0) return QELB_ERROR_OPEN;
  const int64_t size = qel::PlatFileSize(fd);
  if (size < 0) {
    qel::PlatFileClose(fd);
    return QELB_ERROR_OPEN;
  }
  kob->file = fd;
  kob->sizeInBytes = static_cast<uint64_t>(size);
  const QelbResult opened = KobOpen(kob);
  if (opened != QELB_OK) {
    qel::PlatFileClose(fd);
    *kob = QelbKob{};
    kob->file = -1;
  }
  return opened;
}

QelbResult QELB_KobOpenMemory(QelbKob* kob, const void* bytes, size_t size) {
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (kob == nullptr || (bytes == nullptr && size > 0)) return QELB_ERROR_ARGUMENT;
  *kob = QelbKob{};
  kob->file = -1;
  kob->memory = static_cast<const uint8_t*>(bytes);
  kob->sizeInBytes = size;
  const QelbResult opened = KobOpen(kob);
  if (opened != QELB_OK) {
    *kob = QelbKob{};
    kob->file = -1;
  }
  return opened;
}

void QELB_KobClose(QelbKob* kob) {
  if (!KobUsable(kob)) return;
  if (kob->memory == nullptr && kob->file >= 0) qel::PlatFileClose(kob->file);
  *kob = QelbKob{};
  kob->file = -1;
}

uint32_t QELB_KobGetSlotCount(const QelbKob* kob) { return KobUsable(kob) ? kob->slotCount : 0; }

QelbResult QELB_KobGetEntry(const QelbKob* kob, uint32_t index, QelbKobEntry* entry) {
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (!KobUsable(kob) || entry == nullptr) return QELB_ERROR_ARGUMENT;
  *entry = QelbKobEntry{};
  KobEntry e{};
  const QelbResult found = KobEntryAt(*kob, index, &e);
  if (found == QELB_ERROR_INDEX) return found;
  entry->offset = e.offset;
  entry->sizeInBytes = e.lengthInBytes;
  if (kob->nameTableOffset != 0) {
    uint8_t bytes[KOB_NAME_RECORD_SIZE];
    if (KobRead(*kob, uint64_t{kob->nameTableOffset} + uint64_t{KOB_NAME_RECORD_SIZE} * index, bytes, sizeof bytes)) {
      const KobNameRecord record = KOB_LoadNameRecord(bytes);
      std::memcpy(entry->name, record.name, KOB_NAME_FIELD_SIZE);
      entry->name[KOB_NAME_FIELD_SIZE] = '\0';
      entry->year = record.year;
      entry->month = record.month;
      entry->day = record.day;
      entry->hour = record.hour;
      entry->minute = record.minute;
      entry->second = record.second;
    }
  }
  return found;
}

QelbResult QELB_KobReadEntry(const QelbKob* kob, uint32_t index, void* out, size_t outBytes, size_t* writtenBytes) {
  if (writtenBytes != nullptr) *writtenBytes = 0;
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (!KobUsable(kob)) return QELB_ERROR_ARGUMENT;
  KobEntry e{};
  const QelbResult found = KobEntryAt(*kob, index, &e);
  if (found != QELB_OK) return found;
  if (e.lengthInBytes > outBytes) return QELB_ERROR_BUFFER_SMALL;
  if (out == nullptr && e.lengthInBytes > 0) return QELB_ERROR_ARGUMENT;
  if (!KobRead(*kob, e.offset, out, e.lengthInBytes))
    return kob->memory != nullptr ? QELB_ERROR_TRUNCATED : QELB_ERROR_OPEN;
  if (writtenBytes != nullptr) *writtenBytes = e.lengthInBytes;
  return QELB_OK;
}

QelbResult QELB_ReadVunInfo(const void* bytes, size_t size, QelbVunInfo* info) {
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (bytes == nullptr || info == nullptr) return QELB_ERROR_ARGUMENT;
  return VunInfoFrom(static_cast<const uint8_t*>(bytes), size, info);
}

QelbResult QELB_ReadVunInfoFile(const char* path, QelbVunInfo* info) {
  if (!Started()) return QELB_ERROR_NOT_STARTED;
  if (path == nullptr || info == nullptr) return QELB_ERROR_ARGUMENT;
  *info = QelbVunInfo{};
  const int fd = qel::PlatFileOpenRead(path);
  if (fd < 0) return QELB_ERROR_OPEN;
  uint8_t head[VUN_HEADER_BYTES];
  const int64_t got = qel::PlatFileReadAt(fd, head, sizeof head, 0);
  qel::PlatFileClose(fd);
  if (got < 0) return QELB_ERROR_OPEN;
  return VunInfoFrom(head, static_cast<size_t>(got), info);
}

}  // extern "C"
