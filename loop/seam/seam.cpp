/*
 * Works out how a looped sound is heard where playback jumps from the loop's end back to its
 * start. Analyse picks ReadVok or ReadWave by the first two bytes, then gets the stream as it will
 * sound: a VOK is decoded, a looped WAV or AIFF goes through EncodeDecode. Asked for figures, it
 * measures the seam with Figures, ranks other loop ends and lists zero crossings; otherwise it
 * stops at the stream, from which Audio splices a clip. Positions come in two numberings: stream
 * samples count the silent insert before the sound, file samples do not, and mixing them up shifts
 * every result by insertSamples.
 */
#include "loop/seam/seam.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "audiofile/brok.h"
#include "audiofile/glim_source.h"
#include "codec/vok/vokb.h"
#include "codec/vok/vokdqd.h"
#include "codec/vok/vokenc.h"
#include "loop/rondo.h"
#include "platform/file.h"
#include "runtime/dq.h"
#include "runtime/dqrbf.h"

namespace qel::seam {
namespace {

constexpr uint32_t kBlock = VOKENC_SAMPLES_PER_BLOCK;
// Larger sounds are not analysed: 2^28 frames is over 90 minutes at 48 kHz.
constexpr uint64_t kMaxFrames = uint64_t{1} << 28;
// Compared with each channel's absolute value, limit included: 8 and -8 still count as silent, 9
// does not.
constexpr int32_t kSilent = 8;  // about -72 dB of full scale
constexpr size_t kShownSamples = 4;

// With blocks of 32 samples, 33 becomes 64, while 32 and 0 stay as they are, so an end already on
// a boundary gains no extra block.
uint64_t RoundUpToBlock(uint64_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// A sound the analysis works on: the file's frames (WAV/AIFF) or the decoded stream (VOK).
struct Sound {
  SourceKind kind = SourceKind::kUnknown;
  int32_t rate = 0;
  int32_t channels = 0;
  std::vector<int16_t> frames;  // interleaved
  // Counts whole frames, the same for every channel; the guard keeps a sound that was never read,
  // with no channels, from dividing by zero.
  uint64_t FrameCount() const { return channels > 0 ? frames.size() / static_cast<size_t>(channels) : 0; }
  // WAV/AIFF: the loop the encoder proposes (none: start == end).
  uint32_t proposedStart = 0;
  uint32_t proposedEnd = 0;
  // VOK: the header's loop.
  bool streamLooped = false;
  // Set only when ReadVok accepts the header's loop, so read it together with streamLooped.
  HeardLoop streamLoop;
};

// Fills s from a WAV or AIFF, or adds a message and returns false. The kind, rate and channel
// count are stored before the checks that can refuse the file, so a refused file still has its
// kind. Every return after a successful open has closed the handle first.
bool ReadWave(std::span<const uint8_t> bytes, Sound& s, std::vector<std::string>& messages) {
  const MemorySource source(bytes);
  BrokHandle h = nullptr;
  {
    const GlimReadFrom from(source);  // an open file keeps the table it was opened with
    h = BROK_OpenRead("input");
  }
  if (h == nullptr) {
    messages.emplace_back("not a WAV, AIFF or VOK file");
    return false;
  }
  s.kind = BROK_GetFileFormat(h) == BROK_FORMAT_AIFF ? SourceKind::kAiff : SourceKind::kWav;
  s.rate = BROK_GetSampleRate(h);
  s.channels = BROK_GetNumChannels(h);
  // The count is only a claim of the header and is checked before the buffers are sized from it.
  // With at least one bit per frame, a file of 1000 bytes can claim at most 8000 frames; a larger
  // claim is refused instead of allocated.
  const int32_t frames = BROK_GetNumSamples(h);
  if (s.channels < 1 || s.channels > 2) {
    messages.push_back("only mono or stereo files are encoded; the file has " + std::to_string(s.channels) +
                       " channels");
    BROK_Close(h);
    return false;
  }
  // A frame takes at least one bit of the file.
  if (frames <= 0 || static_cast<uint64_t>(frames) > kMaxFrames || static_cast<uint64_t>(frames) > bytes.size() * 8) {
    messages.emplace_back(frames <= 0 ? "no sample frames" : "more sample frames than the file holds");
    BROK_Close(h);
    return false;
  }
  std::vector<int16_t> ch0(static_cast<size_t>(frames));
  std::vector<int16_t> ch1(s.channels == 2 ? static_cast<size_t>(frames) : 0);
  const int32_t got = BROK_ReadFrames(h, ch0.data(), s.channels == 2 ? ch1.data() : nullptr, frames);
  BROK_Close(h);
  // The reader may deliver fewer frames than the header claims, or a negative result. From here on
  // only the delivered ones count, so the sound never ends in frames that were not read.
  const auto n = static_cast<size_t>(std::max(got, 0));
  s.frames.resize(n * static_cast<size_t>(s.channels));
  for (size_t i = 0; i < n; ++i) {
    if (s.channels == 2) {
      s.frames[2 * i] = ch0[i];
      s.frames[2 * i + 1] = ch1[i];
    } else {
      s.frames[i] = ch0[i];
    }
  }
  if (n == 0) {
    messages.emplace_back("no sample frames");
    return false;
  }
  RondoScan scan{};
  scan.count = RONDO_ReadLoopMarkersMem(bytes.data(), bytes.size(), &scan.loopStart, &scan.loopEnd);
  RONDO_GetMarker(0, &scan.markerStarts[0], nullptr);
  RONDO_GetMarker(1, &scan.markerStarts[1], nullptr);
  char text[64] = {};
  RONDO_AutoLoopText(&scan, text, sizeof text);
  // Both stay 0 unless the text holds two numbers joined by a dash. Equal start and end is how
  // Analyse recognises that no loop is proposed, while a start above the end means the whole
  // sound.
  unsigned long start = 0;
  unsigned long end = 0;
  if (std::sscanf(text, "%lu-%lu", &start, &end) == 2) {
    s.proposedStart = static_cast<uint32_t>(start);
    s.proposedEnd = static_cast<uint32_t>(end);
  }
  return true;
}

// ---- DQ rings for one encode or decode ----

constexpr int32_t kRing = 16384;
constexpr int32_t kExtra = 128;

// Owns up to three rings and the memory under them. The destructor destroys the rings in its body,
// before the memory vectors go, and closes the DQRBF_Init of the constructor. Copying is off
// because two copies would destroy the same handles. Declare it before the encoder or decoder that
// uses it and destroy that one first.
class Rings {
 public:
  explicit Rings(int32_t count) : count_(count) {
    DQRBF_Init();
    for (int32_t i = 0; i < count_; ++i) {
      // One allocation holds the ring and the extra bytes behind it: 16384 + 128 bytes are 8256
      // samples of 16 bits.
      memory_[i].assign(static_cast<size_t>(kRing + kExtra) / 2, 0);
      rings_[i] = DQRBF_Create(reinterpret_cast<uint8_t*>(memory_[i].data()), kRing, kExtra);
    }
  }
  ~Rings() {
    for (int32_t i = 0; i < count_; ++i) {
      if (rings_[i] != nullptr) DQ_Destroy(rings_[i]);
    }
    DQRBF_Finish();
  }
  Rings(const Rings&) = delete;
  Rings& operator=(const Rings&) = delete;
  // A ring that could not be created stays null here, so ask this before handing the rings to an
  // encoder or decoder.
  bool ok() const {
    for (int32_t i = 0; i < count_; ++i) {
      if (rings_[i] == nullptr) return false;
    }
    return true;
  }
  DqHandle operator[](int32_t i) const { return rings_[i]; }
  const DqHandle* data() const { return rings_; }

 private:
  int32_t count_;
  std::vector<int16_t> memory_[3];  // int16_t: the rings hold whole 16-bit samples
  DqHandle rings_[3] = {nullptr, nullptr, nullptr};
};

// Empties a ring nobody listens to by passing its data back as free space. Without it the output
// ring would fill up and the encoder or decoder would stop for lack of room. The break on an empty
// chunk keeps the loop from spinning when bytes are reported but none are handed out.
void DrainAway(DqHandle ring) {
  while (DQ_LaneBytes(ring, DQ_LANE_DATA) > 0) {
    DqChunk c{};
    DQ_TakeChunk(ring, DQ_LANE_DATA, kRing, &c);
    if (c.data == nullptr || c.len <= 0) break;
    DQ_PassChunk(ring, DQ_LANE_FREE, &c);
  }
}

// ---- the encode, as the encode run does it, keeping the encoder's reconstruction ----

struct Recon {
  // Gathers the encoder's per-channel output into interleaved frames. The target vector belongs to
  // EncodeDecode and must outlive the encoder that holds a pointer to this struct.
  int32_t channels;
  std::vector<int16_t>* out;
  std::vector<int16_t> pending[2];
};

// Channels arrive one call at a time, so samples wait in pending until the last channel has come;
// then all are written out frame by frame and pending is cleared. This relies on channel 0 coming
// before the last one with the same count. For mono, channel 0 is also the last and is flushed at
// once.
void OnRecon(void* obj, int32_t channel, const int16_t* samples, int32_t count) {
  auto* r = static_cast<Recon*>(obj);
  if (channel < 0 || channel >= r->channels || count <= 0) return;
  r->pending[channel].insert(r->pending[channel].end(), samples, samples + count);
  if (channel != r->channels - 1) return;
  const size_t n = r->pending[0].size();
  for (size_t i = 0; i < n; ++i) {
    for (int32_t ch = 0; ch < r->channels; ++ch) r->out->push_back(r->pending[ch][i]);
  }
  for (auto& p : r->pending) p.clear();
}

// The decoded stream (insert counted) of `count` frames of `input` encoded behind
// `insert` silent frames, cut to `total` stream samples. Empty when the encoder fails.
std::vector<int16_t> EncodeDecode(const Sound& s, uint64_t count, uint32_t insert, uint64_t total,
                                  const std::string& keycode) {
  // Rings 0 and 1 carry the input channels and ring 2 the encoded output, which is thrown away:
  // the decoded samples come through OnRecon while the encoder runs. Mono leaves ring 1 unused.
  std::vector<int16_t> decoded;
  Rings rings(3);
  VOKENC_Init();
  VokEncHandle* enc = rings.ok() ? VOKENC_Create(s.channels, rings.data(), rings[2]) : nullptr;
  if (enc == nullptr) {
    VOKENC_Finish();
    return decoded;
  }
  // Only the reconstruction matters here; the header values are those of the run's
  // stream so the encoder sees the same setup.
  VOKENC_SetHeaderOffset(enc, static_cast<uint32_t>(VOKENC_CalcHeaderOffset(1, 0, 4, 4)));
  VOKENC_SetSampleRate(enc, static_cast<uint32_t>(s.rate));
  VOKENC_SetNumChannels(enc, s.channels);
  VOKENC_SetBitsPerSample(enc, 4);
  // The encoder is told the length with the insert included, but is fed only the sound itself; the
  // insert is announced separately on the next line. Feeding the silence as well would shift the
  // sound by the insert.
  VOKENC_SetTotalSamples(enc, static_cast<uint32_t>(count + insert));
  VOKENC_SetLoopInsertSamples(enc, insert);
  if (!keycode.empty()) VOKENC_SetKeyString(enc, keycode.c_str());
  decoded.reserve(static_cast<size_t>(RoundUpToBlock(count + insert)) * static_cast<size_t>(s.channels));
  Recon recon{s.channels, &decoded, {}};
  VOKENC_SetReconCallback(enc, &OnRecon, &recon);
  VOKENC_Start(enc);
  const auto channels = static_cast<size_t>(s.channels);
  uint64_t fed = 0;
  int32_t idle = 0;
  while (VOKENC_GetStatus(enc) < VOKENC_STAT_END) {
    // Feed what the rings take (past the sound's end: silence, never encoded).
    for (int32_t ch = 0; ch < s.channels; ++ch) {
      DqChunk c{};
      DQ_TakeChunk(rings[ch], DQ_LANE_FREE, kRing, &c);
      // A chunk too small for one 16-bit sample goes back untouched, and this channel waits for a
      // later pass.
      if (c.data == nullptr || c.len < 2) {
        if (c.data != nullptr) DQ_ReturnChunk(rings[ch], DQ_LANE_FREE, &c);
        continue;
      }
      const int32_t n = c.len / 2;
      auto* out = reinterpret_cast<int16_t*>(c.data);
      for (int32_t i = 0; i < n; ++i) {
        const uint64_t frame = fed + static_cast<uint64_t>(i);
        out[i] = frame < count ? s.frames[static_cast<size_t>(frame) * channels + static_cast<size_t>(ch)] : 0;
      }
      // Splits the chunk into whole samples and a leftover: 101 bytes give n = 50, so 100 bytes go
      // on as data and 1 byte returns to the free lane.
      DqChunk used{c.data, n * 2};
      DqChunk rest{c.data + n * 2, c.len - n * 2};
      DQ_ReturnChunk(rings[ch], DQ_LANE_FREE, &rest);
      DQ_PassChunk(rings[ch], DQ_LANE_DATA, &used);
      // Advances only after the last channel, so that both channels of a pass read from the same
      // frame. Moving it inside the pass would give the right channel later frames than the left.
      if (ch == s.channels - 1) fed += static_cast<uint64_t>(n);
    }
    // Progress is either new reconstruction or a higher encoded count. A pass with neither is
    // idle, and the fifth idle pass ends the loop, so a stalled encoder cannot hang the analysis.
    // Idle passes add up over the whole run; progress does not reset them.
    const size_t before = decoded.size();
    const uint32_t encoded = VOKENC_GetEncodedSamples(enc);
    VOKENC_ExecHandle(enc);
    DrainAway(rings[2]);
    // The encoder only waits for input or output room, both given on every pass.
    if (decoded.size() == before && VOKENC_GetEncodedSamples(enc) == encoded && ++idle > 4) break;
  }
  VOKENC_Destroy(enc);
  VOKENC_Finish();
  // The encoder works in whole blocks and may deliver more than asked. This only shortens: the
  // smaller of total and the frames at hand is kept.
  decoded.resize(static_cast<size_t>(std::min<uint64_t>(total, decoded.size() / channels)) * channels);
  return decoded;
}

// ---- a VOK stream, decoded as the decode job does it ----

struct Collector {
  // Keeps the two channels apart while decoding; ReadVok interleaves them at the end. The limit is
  // in samples per channel.
  int32_t channels;
  std::vector<int16_t> ch[2];
  uint64_t limit;
};

void OnDecoded(void* obj, int32_t channel, const int16_t* samples, int32_t byteCount) {
  auto* c = static_cast<Collector*>(obj);
  if (channel < 0 || channel >= c->channels || byteCount <= 0) return;
  auto& v = c->ch[channel];
  // A byte count comes in, two bytes per sample, and the result is capped at the room left. With a
  // limit of 100 and 96 samples held, 64 bytes offer 32 samples and 4 are taken. The inner min
  // keeps the unsigned subtraction from wrapping.
  const size_t n = std::min<size_t>(static_cast<size_t>(byteCount / 2),
                                    c->limit - std::min<uint64_t>(c->limit, v.size()));
  v.insert(v.end(), samples, samples + n);
}

// Decodes the stream into s.frames and takes the loop from the decoder. A stream that ends early
// still counts as read, with a message, as long as one whole frame came out.
bool ReadVok(std::span<const uint8_t> bytes, const std::string& keycode, Sound& s, std::vector<std::string>& messages) {
  VokbHandle facts{};
  VOKB_Reset(&facts);
  const auto headBytes = static_cast<int32_t>(std::min<size_t>(bytes.size(), VOKDQD_HEADER_WINDOW));
  if (bytes.size() < 16 || VOKB_DecodeHeader(&facts, bytes.data(), headBytes) <= 0 || facts.kind != VOKB_KIND_VOK) {
    messages.emplace_back("not a VOK stream the player reads");
    return false;
  }
  if (VOKB_CheckHeader(&facts, 2, static_cast<int64_t>(bytes.size())) != VOKB_HEADER_OK) {
    messages.emplace_back("a VOK header the player refuses");
    return false;
  }
  s.kind = SourceKind::kVok;
  s.rate = static_cast<int32_t>(facts.sampleRate);
  s.channels = facts.channels;
  // Every block of 32 samples per channel takes 18 bytes per channel.
  const uint64_t most = bytes.size() / (18 * static_cast<uint64_t>(s.channels)) * kBlock;
  // The header's total is not enough to bound the output, so the file's size bounds it too. A
  // stereo stream of 3600 bytes has room for 3600 / 36 = 100 blocks, so at most 3200 samples per
  // channel are kept whatever the header says.
  const uint64_t limit = std::min<uint64_t>({facts.totalSamples, most, kMaxFrames});

  Rings rings(3);
  VOKDQD_Init();
  VokDecHandle* dec = rings.ok() ? VOKDQD_Create(rings[0], 2, rings.data() + 1) : nullptr;
  if (dec == nullptr) {
    VOKDQD_Finish();
    messages.emplace_back("the decoder could not be created");
    return false;
  }
  Collector got{s.channels, {}, limit};
  VOKDQD_SetOutputCallback(dec, &OnDecoded, &got);
  if (!keycode.empty()) VOKDQD_SetKeyString(dec, keycode.c_str());
  VOKDQD_Start(dec);
  size_t fed = 0;
  int32_t idleSteps = 0;
  for (;;) {
    const int32_t state = VOKDQD_GetStat(dec);
    if (state == VOKDQD_STAT_END || state == VOKDQD_STAT_ERROR) break;
    if (got.ch[0].size() >= limit) break;
    DqChunk c{};
    DQ_TakeChunk(rings[0], DQ_LANE_FREE, kRing, &c);
    if (c.data != nullptr && c.len > 0) {
      // Never copies past the file's end: once all bytes are fed, n is 0, an empty chunk is passed
      // on and the whole free chunk is returned.
      const size_t n = std::min<size_t>(static_cast<size_t>(c.len), bytes.size() - fed);
      std::memcpy(c.data, bytes.data() + fed, n);
      fed += n;
      DqChunk used{c.data, static_cast<int32_t>(n)};
      DqChunk rest{c.data + n, c.len - static_cast<int32_t>(n)};
      DQ_ReturnChunk(rings[0], DQ_LANE_FREE, &rest);
      DQ_PassChunk(rings[0], DQ_LANE_DATA, &used);
    } else if (c.data != nullptr) {
      DQ_ReturnChunk(rings[0], DQ_LANE_FREE, &c);
    }
    // Tells the decoder that no more input will follow, so that it need not wait for bytes that
    // never come.
    if (fed >= bytes.size()) VOKDQD_SetInputEnded(dec, 1);
    const uint32_t before = VOKDQD_GetDecodedSamples(dec);
    const uint32_t consumed = VOKDQD_GetConsumedBytes(dec);
    VOKDQD_ExecHandle(dec);
    DrainAway(rings[1]);
    DrainAway(rings[2]);
    const bool idle = VOKDQD_GetDecodedSamples(dec) == before && VOKDQD_GetConsumedBytes(dec) == consumed;
    // Idle steps count only once the whole file is fed; before that, a step without output may
    // just need more input. The ninth such step ends the loop, for streams that never reach the
    // end or error state.
    if (idle && fed >= bytes.size() && ++idleSteps > 8) break;
  }
  // The loop facts live in the decoder, so they have to be read before it is destroyed below.
  const bool looped = VOKDQD_GetLoopType(dec) > 0;
  HeardLoop l;
  l.insertSamples = VOKDQD_GetLoopInsertSamples(dec);
  l.streamStart = VOKDQD_GetLoopStartSample(dec);
  l.streamEnd = VOKDQD_GetLoopEndSample(dec);
  l.streamTotal = VOKDQD_GetTotalSamples(dec);
  VOKDQD_Destroy(dec);
  VOKDQD_Finish();

  // Decoding can stop between two channels of a block, so the shorter channel sets the length and
  // only complete frames are interleaved.
  size_t n = got.ch[0].size();
  if (s.channels == 2) n = std::min(n, got.ch[1].size());
  s.frames.resize(n * static_cast<size_t>(s.channels));
  for (size_t i = 0; i < n; ++i) {
    for (int32_t ch = 0; ch < s.channels; ++ch) s.frames[i * static_cast<size_t>(s.channels) + ch] = got.ch[ch][i];
  }
  if (n < facts.totalSamples) {
    messages.push_back("the stream ends after " + std::to_string(n) + " of " + std::to_string(facts.totalSamples) +
                       " samples");
  }
  // A loop starting inside the insert or having no length is dropped. With the start at or past
  // the insert, turning stream numbers into file numbers does not fall below zero.
  if (looped && l.streamEnd > l.streamStart && l.streamStart >= l.insertSamples) {
    s.streamLooped = true;
    l = HeardLoopOfStream(l.insertSamples, l.streamStart, l.streamEnd, l.streamTotal);
    s.streamLoop = l;
  }
  return n > 0;
}

// ---- figures ----

// Channels summed, per stream sample.
std::vector<int32_t> Mixed(const std::vector<int16_t>& frames, int32_t channels) {
  // A sum, not an average: stereo runs from -65536 to 65534, which is why the samples shown in a
  // report are clamped. Opposite channels cancel to 0 here, so silence is judged by Quiet on the
  // separate channels instead.
  const size_t n = frames.size() / static_cast<size_t>(channels);
  std::vector<int32_t> m(n);
  for (size_t i = 0; i < n; ++i) {
    int32_t sum = 0;
    for (int32_t ch = 0; ch < channels; ++ch) sum += frames[i * static_cast<size_t>(channels) + ch];
    m[i] = sum;
  }
  return m;
}

bool Quiet(const std::vector<int16_t>& frames, int32_t channels, size_t at) {
  for (int32_t ch = 0; ch < channels; ++ch) {
    if (std::abs(int32_t{frames[at * static_cast<size_t>(channels) + ch]}) > kSilent) return false;
  }
  return true;
}

// Normalised cross-correlation of x[a, a + n) and y[b, b + n); nullopt without variance.
std::optional<double> Correlation2(const std::vector<int32_t>& x, size_t a, const std::vector<int32_t>& y, size_t b,
                                   size_t n) {
  // The result lies between -1 and 1 and ignores level and offset. For 1, 2, 3 against 2, 4, 6 the
  // deviations are -1, 0, 1 and -2, 0, 2, so it is 4 / sqrt(2 * 8) = 1. A constant piece has no
  // deviation and would divide by zero, hence no value. Both ranges must lie inside their vectors;
  // callers shorten n for that.
  if (n < 2) return std::nullopt;
  double ma = 0;
  double mb = 0;
  for (size_t i = 0; i < n; ++i) {
    ma += x[a + i];
    mb += y[b + i];
  }
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double sab = 0;
  double saa = 0;
  double sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = x[a + i] - ma;
    const double dy = y[b + i] - mb;
    sab += dx * dy;
    saa += dx * dx;
    sbb += dy * dy;
  }
  if (saa <= 0 || sbb <= 0) return std::nullopt;
  return sab / std::sqrt(saa * sbb);
}
std::optional<double> Correlation(const std::vector<int32_t>& m, size_t a, size_t b, size_t n) {
  return Correlation2(m, a, m, b, n);
}

// The seam from stream sample `end` (exclusive, the heard end) back to `start`.
// m is what the stream holds; ref the same sound with what the file has after it (for
// the window after the end), equal to m up to m's end but for m's last block.
SeamFigures Figures(const std::vector<int16_t>& frames, int32_t channels, const std::vector<int32_t>& m,
                    const std::vector<int32_t>& ref, size_t start, size_t end, size_t window) {
  // The jump and the slopes need two samples on each side of the seam. When they are not there,
  // the figures are returned at their defaults.
  SeamFigures f;
  const size_t n = m.size();
  if (end < 2 || start + 2 > n || end > n || start >= end) return f;
  const size_t before = std::min(window, end);
  const size_t after = std::min(window, n - start);
  double energy = 0;
  double stepEnergy = 0;
  size_t steps = 0;
  for (size_t i = end - before; i < end; ++i) {
    energy += static_cast<double>(m[i]) * m[i];
    // The first sample of each window has no step, since its predecessor lies outside. The step
    // across the seam is left out as well: the average is to describe the sound itself, as the
    // yardstick for the seam.
    if (i > end - before) {
      const double step = m[i] - m[i - 1];
      stepEnergy += step * step;
      ++steps;
    }
  }
  for (size_t i = start; i < start + after; ++i) {
    energy += static_cast<double>(m[i]) * m[i];
    if (i > start) {
      const double step = m[i] - m[i - 1];
      stepEnergy += step * step;
      ++steps;
    }
  }
  const double rms = std::sqrt(energy / static_cast<double>(before + after));
  const double stepRms = steps > 0 ? std::sqrt(stepEnergy / static_cast<double>(steps)) : 0.0;
  const double last = m[end - 1];
  const double secondLast = m[end - 2];
  // Extends the line through the last two samples by one and measures how far the start misses it.
  // After 100 and 110 the next would be 120; a start of 150 gives a jump of 30. With an RMS level
  // of 300 that is a tenth, or -20 dB.
  f.jump = m[start] - (2 * last - secondLast);
  // The floor for no jump at all, whose logarithm would be minus infinity; very small jumps are
  // held at it too.
  f.jumpDb = -120.0;
  if (f.jump != 0) f.jumpDb = rms > 0 ? std::max(-120.0, 20.0 * Log10(std::abs(f.jump) / rms)) : 120.0;
  const double slopeBefore = last - secondLast;
  const double slopeAfter = static_cast<double>(m[start + 1] - m[start]);
  const double mismatch = std::abs(slopeAfter - slopeBefore);
  // Given in units of the sound's usual step, so a busy sound forgives a larger change of slope.
  // Slopes of 10 and 4 with a usual step of 3 give 2.
  f.slopeMismatch = mismatch == 0 ? 0.0 : (stepRms > 0 ? mismatch / stepRms : mismatch);

  // The sound's own continuation on either side, where it has room for it.
  double sum = 0;
  int32_t count = 0;
  // Compares what leads up to the end with what leads up to the start in the sound itself. A loop
  // starting at stream sample 10 leaves only 10 samples of lead-in; under 16 the comparison is too
  // short to count and is skipped.
  const size_t w1 = std::min({window, start, end});
  if (auto c = Correlation(m, end - w1, start - w1, w1); c && w1 >= 16) {
    sum += *c;
    ++count;
  }
  // The other direction: what follows the start against what would have followed the end. This is
  // why ref reaches past the cut. The inner min gives 0 instead of wrapping when ref is shorter
  // than the end.
  const size_t w2 = std::min({window, ref.size() - std::min(ref.size(), end), n - start});
  if (auto c = Correlation2(m, start, ref, end, w2); c && w2 >= 16) {
    sum += *c;
    ++count;
  }
  // The mean of the comparisons that had enough room. 0 also stands for no comparison, so it does
  // not always mean an unlike sound.
  f.match = count > 0 ? sum / count : 0.0;
  // Counts outwards from the seam and stops at the first frame that is not quiet, or at the
  // window's edge, so a count equal to the window may stand for a longer silence.
  for (size_t i = end; i > end - before && Quiet(frames, channels, i - 1); --i) ++f.silentBefore;
  for (size_t i = start; i < start + after && Quiet(frames, channels, i); ++i) ++f.silentAfter;
  return f;
}

// Nearest zero crossings to `at` (stream samples) within `reach`, in file numbering.
std::vector<uint32_t> Crossings(const std::vector<int32_t>& m, size_t at, size_t reach, uint32_t count,
                                uint32_t insert) {
  // Searches outwards from the position, at each distance first before and then after it, so the
  // list is ordered nearest first and the earlier sample wins a tie. Zero counts as positive: -3
  // then 0 is a crossing at the 0, while 0 then 5 is none.
  std::vector<uint32_t> found;
  auto crossing = [&m, insert](size_t i) {
    if (i < insert || i >= m.size()) return false;
    // The sound's first sample always qualifies, as silence comes before it. Samples of the insert
    // itself never do, which also keeps the subtraction of the insert from wrapping.
    if (i == insert) return true;
    return (m[i - 1] < 0) != (m[i] < 0);
  };
  for (size_t d = 0; d <= reach && found.size() < count; ++d) {
    if (at >= d && crossing(at - d)) found.push_back(static_cast<uint32_t>(at - d - insert));
    if (d > 0 && found.size() < count && crossing(at + d)) found.push_back(static_cast<uint32_t>(at + d - insert));
  }
  return found;
}

// ---- one analysis ----

struct Analysis {
  SeamReport report;
  std::vector<int16_t> heard;     // the decoded stream (insert counted), interleaved
  std::vector<int16_t> extended;  // a cut tail's stream encoded on past the cut (else empty)
};

bool LoadBytes(const std::string& path, std::vector<uint8_t>& bytes, std::vector<std::string>& messages) {
  PlatOpenError why = PlatOpenError::kNone;
  const int fd = PlatFileOpenRead(path.c_str(), &why);
  if (fd < 0) {
    messages.push_back(why == PlatOpenError::kNotRegular ? path + " is not a regular file" : "cannot open " + path);
    return false;
  }
  const int64_t size = PlatFileSize(fd);
  bool ok = size >= 0;
  // A short read is a failure, so no caller analyses a file that is only partly filled in. The
  // descriptor is closed on both outcomes.
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = PlatFileReadAt(fd, bytes.data(), size, 0) == size;
  }
  PlatFileClose(fd);
  if (!ok) messages.push_back("cannot read " + path);
  return ok;
}

// Without figures the report carries just the loop and the basic facts, and extended stays empty.
// A report can be ok and yet not looped; callers have to check both before using the loop.
Analysis Analyse(std::span<const uint8_t> bytes, const SeamOptions& options, bool figures) {
  Analysis a;
  SeamReport& r = a.report;
  Sound s;
  const bool vok = bytes.size() >= 2 && bytes[0] == 0x80 && bytes[1] == 0x00;
  if (!(vok ? ReadVok(bytes, options.keycode, s, r.messages) : ReadWave(bytes, s, r.messages))) {
    r.kind = s.kind;
    return a;
  }
  r.ok = true;
  r.kind = s.kind;
  r.rate = s.rate;
  r.channels = s.channels;
  const uint64_t frames = s.FrameCount();
  // At least 2, so that each side of the seam has a step to measure.
  const size_t window = std::max<size_t>(options.window, 2);
  if (vok) {
    r.looped = s.streamLooped;
    r.loop = s.streamLoop;
    r.frames = s.streamLoop.streamTotal - std::min(s.streamLoop.streamTotal, s.streamLoop.insertSamples);
    if (!r.looped) r.frames = s.streamLoop.streamTotal;
    a.heard = std::move(s.frames);
  } else {
    r.frames = frames;
    uint32_t start = options.loopStart.value_or(s.proposedStart);
    uint32_t end = options.loopEnd.value_or(s.proposedEnd);
    // A start above the end asks for the whole sound. An equal pair, such as the 0 and 0 of a file
    // without markers, falls through to the check below and means no loop. Either option may
    // replace just one of the two proposed values.
    const bool whole = start > end;
    if (whole) {
      start = 0;
      end = static_cast<uint32_t>(frames);
    }
    end = static_cast<uint32_t>(std::min<uint64_t>(end, frames));
    if (start >= end) {
      return a;  // no loop: nothing to hear at a seam
    }
    r.looped = true;
    r.loop = HeardLoopOf(s.channels, start, end, frames, options.keepAfterLoopEnd || whole);
    // Ends on block boundaries up to the reach past the asked one are heard from one
    // longer encode: the encode is causal block by block, and a cut on a block boundary
    // changes only what comes after it. The asked end's own block is encoded as the
    // run encodes it: a cut inside a block pads it with silence, which changes its scale.
    const uint64_t want = RoundUpToBlock(uint64_t{end} + options.reach + window) + kBlock;
    // The longer encode has to reach the furthest end to be suggested plus a window to compare
    // after it. An end of 1000 with a reach of 200 and a window of 100 needs 1300, rounded up to
    // 1312, plus one block: 1344 frames, or the whole sound if it is shorter.
    const uint64_t longer = std::min<uint64_t>(frames, want);
    const uint64_t count = options.keepAfterLoopEnd || whole ? longer : end;
    const uint64_t insert = r.loop.insertSamples;
    // A cut on a block boundary leaves every block whole: the longer encode holds the
    // stream, cut.
    const bool oneEncode = count == longer || ((count + insert) % kBlock == 0 && figures);
    // An end of 1000 behind an insert of 24 cuts at 1024, a multiple of 32, so one encode serves
    // both purposes. When no figures are wanted, the tail past the cut is of no use and the
    // shorter encode is made.
    a.heard = EncodeDecode(s, oneEncode ? longer : count, r.loop.insertSamples, longer + insert, options.keycode);
    if (oneEncode && count != longer && !a.heard.empty()) {
      // The copy has to be taken before the cut below, as it is the one that keeps the samples
      // past the loop end.
      a.extended = a.heard;
      a.heard.resize(static_cast<size_t>(count + insert) * static_cast<size_t>(s.channels));
    } else if (count != longer && figures) {
      a.extended = EncodeDecode(s, longer, r.loop.insertSamples, longer + insert, options.keycode);
    }
    if (a.heard.empty() || (count != longer && figures && a.extended.empty())) {
      r.ok = false;
      r.messages.emplace_back("the encoder could not be created");
      return a;
    }
  }
  if (!r.looped || !figures) return a;

  const std::vector<int32_t> m = Mixed(a.heard, s.channels);
  // Both encodes begin with the same insert, so one index means the same sample in m and in ext.
  // When nothing was cut off, the heard stream already holds all there is.
  const std::vector<int32_t> ext = a.extended.empty() ? m : Mixed(a.extended, s.channels);
  const std::vector<int16_t>& extFrames = a.extended.empty() ? a.heard : a.extended;
  const HeardLoop& l = r.loop;
  const size_t start = l.streamStart;
  const size_t heardEnd = size_t{l.heardEnd} + l.insertSamples;
  // A truncated VOK can hold fewer samples than its header's loop; the reads around the seam below
  // depend on this check. The report stays ok but has no figures.
  if (heardEnd > m.size() || start + 2 > m.size()) {
    r.messages.emplace_back("the stream holds less than its loop");
    return a;
  }
  r.figures = Figures(a.heard, s.channels, m, ext, start, heardEnd, window);
  // Counts down so the samples come out in playing order, the last one before the seam at the end.
  // Two channels of 30000 sum to 60000 and are shown as 32767.
  for (size_t k = std::min(kShownSamples, heardEnd); k > 0; --k) {
    r.beforeSeam.push_back(std::clamp(m[heardEnd - k], -32768, 32767));
  }
  for (size_t k = 0; k < kShownSamples && start + k < heardEnd; ++k) {
    r.afterSeam.push_back(std::clamp(m[start + k], -32768, 32767));
  }

  // Loop ends on a block boundary within the reach, best match first (equal matches:
  // the nearest first).
  const uint64_t insert = l.insertSamples;
  // Suggestions are walked in stream numbering, because blocks are counted from the stream's
  // start. With an asked end of 1000 there, a reach of 100 and an early start, the range 900 to
  // 1100 gives 928, 960, 992, 1024, 1056 and 1088. A suggested loop is at least one block long.
  const uint64_t askedStream = uint64_t{l.askedEnd} + insert;
  const uint64_t lowest = std::max<uint64_t>(uint64_t{l.streamStart} + kBlock,
                                             askedStream > options.reach ? askedStream - options.reach : 0);
  const uint64_t highest = std::min<uint64_t>(askedStream + options.reach, ext.size());
  std::vector<EndSuggestion> candidates;
  for (uint64_t e = RoundUpToBlock(lowest); e <= highest; e += kBlock) {
    EndSuggestion g;
    // Back to file numbering, which the user edits in: stream end 928 behind an insert of 24 is
    // reported as 904.
    g.end = static_cast<uint32_t>(e - insert);
    g.offset = static_cast<int64_t>(g.end) - static_cast<int64_t>(l.askedEnd);
    g.heardLength = g.end - l.heardStart;
    g.figures = Figures(extFrames, s.channels, ext, ext, start, static_cast<size_t>(e), window);
    candidates.push_back(g);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const EndSuggestion& x, const EndSuggestion& y) {
    // Rounding to thousandths puts 0.9821 and 0.9819 level, so the nearer end wins. Comparing
    // rounded values keeps the order consistent, which a tolerance between pairs would not. At
    // equal distance the stable sort leaves the earlier end first, as the candidates were made in
    // rising order.
    const double mx = std::round(x.figures.match * 1000.0);
    const double my = std::round(y.figures.match * 1000.0);
    if (mx != my) return mx > my;
    return std::llabs(x.offset) < std::llabs(y.offset);
  });
  if (candidates.size() > options.suggestionCount) candidates.resize(options.suggestionCount);
  r.suggestions = std::move(candidates);
  // Uses the extended stream, so crossings past a cut loop end are found as well. Positions go in
  // as stream samples and come back as file samples.
  r.crossingsNearStart = Crossings(ext, start, options.reach, options.crossingCount, l.insertSamples);
  r.crossingsNearEnd = Crossings(ext, askedStream, options.reach, options.crossingCount, l.insertSamples);
  return a;
}

// Joins the stretch before the heard end to the stretch after the loop start, giving one pass over
// the seam. Messages and basic facts are copied even on failure, so the caller can say why there
// is no audio.
SeamAudio Audio(std::span<const uint8_t> bytes, const SeamOptions& options, double before, double after) {
  SeamAudio out;
  Analysis a = Analyse(bytes, options, false);
  out.messages = a.report.messages;
  out.rate = a.report.rate;
  out.channels = a.report.channels;
  out.loop = a.report.loop;
  if (!a.report.ok || !a.report.looped) {
    if (a.report.ok) out.messages.emplace_back("the file has no loop");
    return out;
  }
  const auto channels = static_cast<size_t>(out.channels);
  const size_t n = a.heard.size() / channels;
  const size_t end = std::min(n, size_t{out.loop.heardEnd} + out.loop.insertSamples);
  const size_t start = std::min<size_t>(out.loop.streamStart, end);
  auto frames = [&out](double seconds) {
    return seconds <= 0 ? size_t{0} : static_cast<size_t>(std::llround(seconds * out.rate));
  };
  // At 48000 Hz, half a second before an end of 100000 starts at 76000, so the seam is at frame
  // 24000 of the clip. With a start of 90000, the part after it stops at 100000, not 114000: a
  // short loop is played through once and not repeated.
  const size_t from = end - std::min(end, frames(before));
  const size_t to = std::min(end, start + frames(after));
  out.samples.assign(a.heard.begin() + static_cast<std::ptrdiff_t>(from * channels),
                     a.heard.begin() + static_cast<std::ptrdiff_t>(end * channels));
  out.seamFrame = end - from;
  out.samples.insert(out.samples.end(), a.heard.begin() + static_cast<std::ptrdiff_t>(start * channels),
                     a.heard.begin() + static_cast<std::ptrdiff_t>(to * channels));
  out.ok = true;
  return out;
}

// Figures as printf's %.4g and %.*f write them, by the standard library's exact
// conversion: the same text whatever C library the program runs on.
std::string Number(double v) {
  // to_chars writes no terminating zero, so the string is cut at the pointer it returns.
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::general, 4).ptr);
}

std::string Fixed(double v, int digits) {
  char text[400];  // a double's integer part has at most 309 digits
  return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits).ptr);
}

template <typename T>
std::string JsonArray(const std::vector<T>& values) {
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) s += (i > 0 ? "," : "") + std::to_string(values[i]);
  return s + "]";
}

// JSON has no spelling for infinity or NaN, so the figures must be finite. Figures sees to that by
// limiting jumpDb and by checking its divisors.
std::string FiguresJson(const SeamFigures& f) {
  return "{\"jump\":" + Fixed(f.jump, 0) + ",\"jumpDb\":" + Fixed(f.jumpDb, 1) +
         ",\"slopeMismatch\":" + Number(f.slopeMismatch) + ",\"match\":" + Fixed(f.match, 4) +
         ",\"silentBefore\":" + std::to_string(f.silentBefore) + ",\"silentAfter\":" + std::to_string(f.silentAfter) +
         "}";
}

}  // namespace

// Needs a positive, finite x; Figures calls it only for a jump other than 0 over a level above 0.
// For 8, frexp gives 0.5 and exponent 4; 0.5 is doubled to 1 and the exponent drops to 3, so the
// series adds 0 and the result is 3 * log10(2), about 0.903.
double Log10(double x) {
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // exact: x = m 2^exponent, m in [0.5, 1)
  if (m < 0x1.6a09e667f3bcdp-1) {       // below sqrt(1/2): into [sqrt(1/2), sqrt(2))
    m *= 2.0;
    --exponent;
  }
  // ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), |s| < 0.172: 12 terms pass 2^-53.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  // Sums the series from its smallest term inwards: first 1/23 + s2/25, and in the last round 1 +
  // s2 times the rest. The odd power is restored by the factor s in the result.
  double sum = 1.0 / 25.0;
  for (int k = 11; k >= 0; --k) sum = 1.0 / (2 * k + 1) + s2 * sum;
  constexpr double kLog10Of2 = 0x1.34413509f79ffp-2;
  constexpr double kLog10OfE = 0x1.bcb7b1526e50ep-2;
  return exponent * kLog10Of2 + 2.0 * s * sum * kLog10OfE;
}

const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kWav: return "wav";
    case SourceKind::kAiff: return "aiff";
    case SourceKind::kVok: return "vok";
    default: return "other";
  }
}

// Predicts the loop before anything is encoded. For 1000 to 5010 in 9000 frames with an insert of
// 24, the stream loop is 1024 to 5034. If the rest is kept, the pass runs on to 5056, which is
// 5032 in the file and 22 extra samples; if cut, the stream ends at 5034 and nothing is added.
HeardLoop HeardLoopOf(int32_t channels, uint32_t start, uint32_t end, uint64_t frames, bool keepAfterLoopEnd) {
  end = static_cast<uint32_t>(std::min<uint64_t>(end, frames));
  start = std::min(start, end);
  VokLoopLayout layout{};
  VOKENC_CalcLoopLayout(channels, start, end, &layout);
  // The encode run's stream: the insert, then the sound, cut at the loop end unless kept.
  const uint64_t total = std::min<uint64_t>((keepAfterLoopEnd ? frames : end) + layout.insertSamples, UINT32_MAX);
  return HeardLoopOfStream(layout.insertSamples, start + layout.insertSamples, end + layout.insertSamples,
                           static_cast<uint32_t>(total));
}

HeardLoop HeardLoopOfStream(uint32_t insertSamples, uint32_t loopStartSample, uint32_t loopEndSample,
                            uint32_t totalSamples) {
  // Takes stream numbers and fills in both numberings. An end before the start is raised to the
  // start, giving an empty loop instead of a negative length.
  HeardLoop l;
  l.insertSamples = insertSamples;
  l.streamStart = loopStartSample;
  l.streamEnd = std::max(loopEndSample, loopStartSample);
  l.streamTotal = totalSamples;
  // A pass runs to the end of the block that holds the last looped sample, or to the
  // stream's end.
  const uint64_t heardEnd = std::max<uint64_t>(std::min<uint64_t>(RoundUpToBlock(l.streamEnd), totalSamples),
                                               l.streamEnd);
  // Each subtraction is capped so that a position inside the insert becomes 0 instead of wrapping.
  // The start is heard exactly where it was asked; only the end can move, and only later, so
  // extraSamples is never negative.
  l.askedStart = l.heardStart = l.streamStart - std::min(l.streamStart, insertSamples);
  l.askedEnd = l.streamEnd - std::min(l.streamEnd, insertSamples);
  l.heardEnd = static_cast<uint32_t>(heardEnd - std::min<uint64_t>(heardEnd, insertSamples));
  l.extraSamples = l.heardEnd - l.askedEnd;
  return l;
}

SeamReport AnalyseBytes(std::span<const uint8_t> bytes, const SeamOptions& options) {
  return Analyse(bytes, options, true).report;
}

SeamReport AnalyseFile(const std::string& path, const SeamOptions& options) {
  std::vector<uint8_t> bytes;
  SeamReport r;
  // A file that cannot be loaded yields a report with nothing but the message set.
  if (!LoadBytes(path, bytes, r.messages)) return r;
  return AnalyseBytes(bytes, options);
}

SeamAudio HeardSeamAudioBytes(std::span<const uint8_t> bytes, const SeamOptions& options, double secondsBefore,
                              double secondsAfter) {
  return Audio(bytes, options, secondsBefore, secondsAfter);
}

SeamAudio HeardSeamAudio(const std::string& path, const SeamOptions& options, double secondsBefore,
                         double secondsAfter) {
  std::vector<uint8_t> bytes;
  SeamAudio out;
  if (!LoadBytes(path, bytes, out.messages)) return out;
  return Audio(bytes, options, secondsBefore, secondsAfter);
}

// Returns one member without outer braces, to be placed inside an object the caller writes.
// Without a loop the member is still there, as null, so readers always find the key. Loop and
// suggestion positions are in file numbering.
std::string ReportJsonFields(const SeamReport& r) {
  if (!r.ok || !r.looped) return "\"seam\":null";
  const HeardLoop& l = r.loop;
  std::string s = "\"seam\":{\"loopAsked\":{\"start\":" + std::to_string(l.askedStart) +
                  ",\"end\":" + std::to_string(l.askedEnd) + ",\"length\":" + std::to_string(l.AskedLength()) +
                  "},\"loopHeard\":{\"start\":" + std::to_string(l.heardStart) +
                  ",\"end\":" + std::to_string(l.heardEnd) + ",\"length\":" + std::to_string(l.HeardLength()) +
                  "},\"insertSamples\":" + std::to_string(l.insertSamples) +
                  ",\"extraSamples\":" + std::to_string(l.extraSamples) + ",\"figures\":" + FiguresJson(r.figures) +
                  ",\"beforeSeam\":" + JsonArray(r.beforeSeam) + ",\"afterSeam\":" + JsonArray(r.afterSeam) +
                  ",\"suggestions\":[";
  for (size_t i = 0; i < r.suggestions.size(); ++i) {
    const EndSuggestion& g = r.suggestions[i];
    s += std::string(i > 0 ? "," : "") + "{\"end\":" + std::to_string(g.end) +
         ",\"offset\":" + std::to_string(g.offset) + ",\"heardLength\":" + std::to_string(g.heardLength) +
         ",\"figures\":" + FiguresJson(g.figures) + "}";
  }
  s += "],\"crossingsNearStart\":" + JsonArray(r.crossingsNearStart) +
       ",\"crossingsNearEnd\":" + JsonArray(r.crossingsNearEnd) + "}";
  return s;
}

// Gives an empty string for a failed analysis; the reasons are in the report's messages, which are
// not printed here.
std::string ReportText(const SeamReport& r) {
  if (!r.ok) return "";
  if (!r.looped) return "  seam: no loop\n";
  const HeardLoop& l = r.loop;
  std::string s = "  seam: loop " + std::to_string(l.askedStart) + "-" + std::to_string(l.askedEnd) + ", heard " +
                  std::to_string(l.heardStart) + "-" + std::to_string(l.heardEnd) + " (" +
                  std::to_string(l.HeardLength()) + " samples";
  if (l.extraSamples > 0) s += ", " + std::to_string(l.extraSamples) + " after the loop end";
  s += ", " + std::to_string(l.insertSamples) + " silent samples inserted before the sound)\n";
  const SeamFigures& f = r.figures;
  s += "  seam: jump " + Fixed(f.jump, 0) + " (" + Fixed(f.jumpDb, 1) + " dB), slope mismatch " +
       Fixed(f.slopeMismatch, 2) + ", match " + Fixed(f.match, 3) + "\n";
  auto list = [](const std::vector<int32_t>& v) {
    std::string t;
    for (int32_t x : v) t += (t.empty() ? "" : " ") + std::to_string(x);
    return t;
  };
  s += "  seam: heard " + list(r.beforeSeam) + " | " + list(r.afterSeam) + "\n";
  if (f.silentBefore > 0 || f.silentAfter > 0) {
    s += "  seam: " + std::to_string(f.silentBefore) + " silent samples before the seam, " +
         std::to_string(f.silentAfter) + " after\n";
  }
  for (const EndSuggestion& g : r.suggestions) {
    // to_string writes a minus but no plus, so the sign is added for offsets from 0 up: +0, +24,
    // -8.
    s += "  seam: try end " + std::to_string(g.end) + " (" + (g.offset >= 0 ? "+" : "") + std::to_string(g.offset) +
         ", heard length " + std::to_string(g.heardLength) + ", match " + Fixed(g.figures.match, 3) + ", jump " +
         Fixed(g.figures.jumpDb, 1) + " dB)\n";
  }
  auto crossings = [](const std::vector<uint32_t>& v) {
    std::string t;
    for (uint32_t x : v) t += (t.empty() ? "" : " ") + std::to_string(x);
    // An empty list prints as a word, so the sentence it stands in stays readable.
    return t.empty() ? std::string("none") : t;
  };
  s += "  seam: zero crossings near the start " + crossings(r.crossingsNearStart) + ", near the end " +
       crossings(r.crossingsNearEnd) + "\n";
  return s;
}

}  // namespace qel::seam
