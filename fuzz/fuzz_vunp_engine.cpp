// fuzz-deps: qel_playback qel_vun qel_sound qel_runtime qel_platform
// Plays arbitrary bytes as a file on an interleaved handle the size the player makes, in
// the single-thread framework without a sound device, read through the memory-file
// device. Whatever the bytes, the handle reaches its end or its error state within
// 120 + 60 x (the samples the bytes can hold) / (the file's rate, at least 100) ticks,
// never through the stall watch (that would be a wait left unmended), and never plays
// more than the bytes can hold.
//
// An input that begins with "GEN!" describes a file instead, laid out as the format
// says (tracks, rate, block rate, each phrase's stream lengths and record, frames from
// the input's bytes), so that mutations reach the playing of well-formed files with
// ragged tracks and tiny phrases rather than stopping at the first check.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "playback/vokpc.h"
#include "playback/vokstmf.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "playback/vunp.h"
#include "playback/vunp_testing.h"
#include "runtime/qelerr.h"
#include "runtime/qota.h"
#include "tests/vun/vun_phrase_writer.h"
#include "vun/vunfmt.h"

namespace {

// The player's work areas: 16 tracks of 2 channels, a phrase table of 512 records.
constexpr int32_t kWork = 2333696;
constexpr int32_t kPhraseWork = 8256;
constexpr const char* kStalled = "E9081006 VUNP_ExecVsync: playback stalled";

bool g_stalled = false;

class Engine {
 public:
  Engine() : work_(kWork), phrases_(kPhraseWork) {
    VOKPC_SetupFileSystem(nullptr);
    // No sound device: the renderer takes its inputs at the nominal rate, a tick each step.
    VOKPC_SetupSound(nullptr);
    VOKPC_SetupFramework(1, nullptr);
    VOKT_Init();
    VUNP_Init();
    QELERR_SetCallback(
        [](void*, const char* text) {
          if (std::strncmp(text, kStalled, std::strlen(kStalled)) == 0) g_stalled = true;
        },
        nullptr);
    handle_ = VUNP_Create(16, 2, work_.data(), kWork);
    if (handle_ == nullptr) std::abort();
    VUNP_SetPhraseWork(handle_, phrases_.data(), kPhraseWork);
  }
  ~Engine() {
    VUNP_Destroy(handle_);
    QELERR_SetCallback(nullptr, nullptr);
    VOKPC_Shutdown();
    VUNP_Finish();
    VOKT_Finish();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  vunp_obj* handle() const { return handle_; }

 private:
  std::vector<uint8_t> work_;
  std::vector<uint8_t> phrases_;
  vunp_obj* handle_ = nullptr;
};

// Reads the description bytes of a generated file one by one (zeros past the end).
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint8_t Byte() { return at < n ? p[at++] : 0; }
  uint32_t Be16() { return uint32_t{Byte()} << 8 | Byte(); }
};

// A VUN file from its description: header packets, whole blocks of every track still
// short of its stream in track order (a finished track gets an empty packet or none),
// end records, an end chunk to the next sector.
std::vector<uint8_t> Generate(const uint8_t* data, size_t size) {
  static constexpr uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 1000, 32000};
  static constexpr uint16_t kBlockRates[] = {20, 20, 10, 60, 1000};
  Reader in{data, size};
  static VunLayout layout;
  VUN_DefaultLayout(&layout);
  const uint8_t shape = in.Byte();
  layout.numTracks = static_cast<uint8_t>(1 + shape % 4);
  const uint32_t rate = kRates[in.Byte() % 8];
  layout.blockRate = kBlockRates[in.Byte() % 5];
  const bool emptyPackets = (shape & 0x10) != 0;
  for (int t = 0; t < layout.numTracks; ++t) {
    layout.tracks[t].rate = rate;
    layout.tracks[t].channels = static_cast<uint8_t>(1 + (in.Byte() & 1));
  }
  layout.numPhrases = 1 + in.Byte() % 8;
  std::vector<std::vector<uint32_t>> lengths(layout.numPhrases);
  std::vector<uint32_t> records(layout.numPhrases);
  for (uint32_t p = 0; p < layout.numPhrases; ++p) {
    uint32_t longest = 0;
    for (int t = 0; t < layout.numTracks; ++t) {
      lengths[p].push_back(in.Be16() % 4000);
      longest = std::max(longest, lengths[p].back());
    }
    // The record: the longest stream, shorter, or (a lie) longer.
    const uint8_t record = in.Byte();
    records[p] = record < 200 ? longest : record < 255 ? longest - std::min<uint32_t>(longest, (record - 200) * 10u) : longest + 1;
  }
  VUN_ComputeLayout(&layout);
  const uint8_t* frames = data + std::min(in.at, size);
  const size_t frameBytes = size - std::min(in.at, size);
  size_t pick = 0;
  std::vector<uint8_t> body;
  // A packet; frame data comes from the input, with every frame's scale word kept clear of
  // the end-record mark.
  auto put = [&](uint32_t t, const uint8_t* bytes, size_t length, uint32_t block) {
    uint8_t head[16] = {'V', 'U', 'N', 'P'};
    qel::StoreBe32(head + 4, static_cast<uint32_t>(length + 8));
    head[8] = static_cast<uint8_t>(t);
    head[9] = layout.numTracks;
    qel::StoreBe16(head + 10, static_cast<uint16_t>(length));
    qel::StoreBe32(head + 12, block);
    body.insert(body.end(), head, head + 16);
    for (size_t i = 0; i < length; ++i) {
      uint8_t b = bytes != nullptr ? bytes[i] : (frameBytes > 0 ? frames[pick++ % frameBytes] : 0x11);
      if (bytes == nullptr && i % 18 == 0) b &= 0x3F;
      body.push_back(b);
    }
  };
  uint32_t block = 0;
  for (uint32_t p = 0; p < layout.numPhrases; ++p) {
    const size_t start = body.size();
    std::vector<int64_t> left(layout.numTracks);
    for (uint32_t t = 0; t < layout.numTracks; ++t) {
      const int channels = layout.tracks[t].channels;
      uint8_t h[40] = {0x80, 0x00, 0x00, 36, 3, 18, 4, static_cast<uint8_t>(channels)};
      qel::StoreBe32(h + 8, rate);
      qel::StoreBe32(h + 12, lengths[p][t]);
      qel::StoreBe16(h + 16, 500);
      h[18] = 4;
      std::memcpy(h + 34, "(c)QEL", 6);
      put(t, h, sizeof h, VUN_BLOCK_HEADER);
      left[t] = (int64_t{lengths[p][t]} + 31) / 32 * 18 * channels;
    }
    for (bool more = true; more; ++block) {
      more = false;
      for (int64_t l : left) more = more || l > 0;
      if (!more) break;
      for (uint32_t t = 0; t < layout.numTracks; ++t) {
        const int64_t n = std::min<int64_t>(layout.tracks[t].blockBytes, left[t]);
        if (n > 0 || emptyPackets) put(t, nullptr, static_cast<size_t>(n), block);
        left[t] -= n;
      }
    }
    static const uint8_t kEnd[18] = {0x80, 0x01, 0x00, 14};
    for (uint32_t t = 0; t < layout.numTracks; ++t) put(t, kEnd, sizeof kEnd, VUN_BLOCK_FOOTER);
    vuntest::EndPhrase(layout, p, body, start, records[p], rate);
  }
  return vuntest::WithHeader(layout, body);
}

// The rate the file's header names for its sound (track 0's, or the VOK stream's).
uint32_t RateOf(const uint8_t* data, size_t size) {
  static VunLayout layout;
  if (size >= VUN_HEADER_BYTES && std::memcmp(data, "VUNF", 4) == 0) {
    return VUN_ParseHeader(data, static_cast<int32_t>(size), &layout) == 0 && layout.numTracks > 0
               ? layout.tracks[0].rate
               : 0;
  }
  return size >= 12 && data[0] == 0x80 && data[1] == 0x00 ? qel::LoadBe32(data + 8) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  if (size == 0 || size > (1u << 24)) return 0;
  const bool generated = size >= 4 && std::memcmp(data, "GEN!", 4) == 0;
  const std::vector<uint8_t> block = generated ? Generate(data + 4, size - 4) : std::vector<uint8_t>(data, data + size);
  data = block.data();
  size = block.size();
  char name[QOTA_NAME_SIZE] = {};
  if (QOTA_RegisterBlock(block.data(), static_cast<uint32_t>(size), name) != 1) std::abort();

  // Every 32 samples take at least one 18-byte frame.
  const int64_t holds = static_cast<int64_t>(size) / 18 * 32;
  const int64_t rate = std::clamp<int64_t>(RateOf(data, size), 100, 200000);
  const int64_t bound = 120 + 60 * holds / rate;

  vunp_obj* h = engine.handle();
  g_stalled = false;
  VUNP_StartFname(h, ("MFS:" + std::string(name)).c_str(), nullptr);
  int64_t ticks = 0;
  int64_t played = 0;
  for (; ticks < bound; ++ticks) {
    const int32_t state = VUNP_GetStat(h);
    if (state == VUNP_STAT_END || state == VUNP_STAT_ERROR) break;
    VOKM_ExecServer();
    int32_t scale = 0;
    VUNP_GetTime(h, &played, &scale);
    if (played > holds) {
      std::fprintf(stderr, "played %lld frames of a file that holds at most %lld\n", static_cast<long long>(played),
                   static_cast<long long>(holds));
      std::abort();
    }
  }
  const int32_t state = VUNP_GetStat(h);
  if (state != VUNP_STAT_END && state != VUNP_STAT_ERROR) {
    std::fprintf(stderr, "state %d after %lld ticks\n", state, static_cast<long long>(ticks));
    std::abort();
  }
  if (g_stalled) {
    std::fprintf(stderr, "the stall watch ended the handle\n");
    std::abort();
  }
  // The reader lets go of the memory file before its block goes.
  VUNP_Stop(h);
  vokstmf_Release(qel::vunp::ReaderForTest(h));
  vokt_exec_fssvr(nullptr);
  QOTA_UnregisterBlock(block.data());
  return 0;
}
