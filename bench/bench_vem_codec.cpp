// bench-deps: qel_encoder qel_vem qel_vok qel_runtime
// VEM encoding and decoding speed over a whole recording, in memory through DQ ring
// buffers as the encoder application and the player use them. The recording comes
// from VEM_BENCH_WAV (16-bit mono WAV; bench/vem_compare.sh makes 60 s of speech) or,
// without it, a synthetic 60 s voice-like signal at 24 kHz. The round-trip benchmarks
// also report the signal-to-noise ratio per pattern preset.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "apps/encoder/bit_alloc.h"
#include "codec/vem/vemdqd.h"
#include "codec/vem/vemdqe.h"
#include "runtime/dqrbf.h"

namespace {

// Times the VEM encoder and decoder over a whole recording held in memory. PCM from Source goes
// piece by piece into an input ring, the server is stepped and the output ring is emptied into a
// vector; EncodeAll and DecodeAll share this loop, and the round trip chains them and measures the
// result against the source. A Libraries object must exist before either runs, because both create
// rings and codec handles. The counters take 24000 samples as one second whatever the source.
constexpr int32_t kRing = 16384;
constexpr int32_t kExtra = 4096;

// Walks the RIFF chunks from byte 12, just past the RIFF/WAVE header, until it meets "data". The
// format chunk is stepped over unread, so the caller must supply 16-bit mono. A file that cannot
// be opened or has no data chunk gives an empty vector.
std::vector<int16_t> LoadWav(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    uint32_t size = static_cast<uint32_t>(b[pos + 4] | (b[pos + 5] << 8) | (b[pos + 6] << 16) | (b[pos + 7] << 24));
    if (std::memcmp(&b[pos], "data", 4) == 0) {
      // A size field larger than the file is cut to the bytes really present, and an odd last byte
      // is dropped.
      pcm.resize(std::min<size_t>(size, b.size() - pos - 8) / 2);
      std::memcpy(pcm.data(), &b[pos + 8], pcm.size() * 2);
      break;
    }
    // Chunks are padded to an even length: one of 5 bytes at 12 puts the next header at 12 + 8 + 5
    // + 1 = 26.
    pos += 8 + size + (size & 1);
  }
  return pcm;
}

// The fixed seed gives the same signal on every run. The three parts sum to less than 1.6 and env
// stays within 0 to 1, so samples stay below 9000 * 1.6 = 14400 and need no clamp.
std::vector<int16_t> Synthetic() {
  std::vector<int16_t> pcm(60 * 24000);
  uint32_t seed = 1;
  for (size_t i = 0; i < pcm.size(); ++i) {
    double t = static_cast<double>(i) / 24000.0;
    double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t);
    seed = seed * 1664525u + 1013904223u;
    double noise = static_cast<double>(static_cast<int32_t>(seed >> 8) % 2000) / 2000.0;
    double v = std::sin(2 * M_PI * (120 + 30 * std::sin(t)) * t) + 0.4 * std::sin(2 * M_PI * 900 * t) + 0.2 * noise;
    pcm[i] = static_cast<int16_t>(std::lround(9000.0 * env * v));
  }
  return pcm;
}

// Loaded or synthesised on the first call and then shared by reference, so the benchmarks call it
// before their timed loops.
const std::vector<int16_t>& Source() {
  static const std::vector<int16_t> pcm = [] {
    const char* path = std::getenv("VEM_BENCH_WAV");
    return path != nullptr ? LoadWav(path) : Synthetic();
  }();
  return pcm;
}

class Ring {
 public:
  Ring() : memory_(kRing + kExtra) { handle_ = DQRBF_Create(memory_.data(), kRing, kExtra); }
  ~Ring() { DQ_Destroy(handle_); }
  DqHandle get() const { return handle_; }
  // Copies from pos until the ring is full or the input ends, and returns the new position for the
  // next call. A chunk may be shorter than requested, hence the loop.
  size_t Fill(const uint8_t* bytes, size_t size, size_t pos) {
    while (pos < size) {
      DqChunk c{nullptr, 0};
      DQ_TakeChunk(handle_, DQ_LANE_FREE, static_cast<int32_t>(std::min<size_t>(size - pos, kRing)), &c);
      if (c.len <= 0) break;
      std::memcpy(c.data, bytes + pos, static_cast<size_t>(c.len));
      DQ_PassChunk(handle_, DQ_LANE_DATA, &c);
      pos += static_cast<size_t>(c.len);
    }
    return pos;
  }
  // Takes filled chunks and hands each back to the free lane, which gives the codec room to write
  // again.
  void Drain(std::vector<uint8_t>& out) {
    for (;;) {
      DqChunk c{nullptr, 0};
      DQ_TakeChunk(handle_, DQ_LANE_DATA, kRing, &c);
      if (c.len <= 0) break;
      out.insert(out.end(), c.data, c.data + c.len);
      DQ_PassChunk(handle_, DQ_LANE_FREE, &c);
    }
  }

 private:
  std::vector<uint8_t> memory_;
  DqHandle handle_ = nullptr;
};

// The ring library comes up first and goes down last, since the codecs work on its rings. Declared
// first in each benchmark, so it outlives the rings made there.
struct Libraries {
  Libraries() {
    DQRBF_Init();
    VEMDQE_Init();
    VEMDQD_Init();
  }
  ~Libraries() {
    VEMDQD_Finish();
    VEMDQE_Finish();
    DQRBF_Finish();
  }
};


// The sample count and allocation pattern are set before the start. Once the input is used up,
// Fill returns at once and the loop only steps the server and drains.
std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm, const int32_t* bap) {
  Ring in;
  Ring out;
  // Static, so two encodes must not overlap.
  alignas(8) static uint8_t work[VEMDQE_WORK_SIZE];
  DqHandle ins[1] = {in.get()};
  VemDqeHandle h = VEMDQE_Create(1, ins, out.get(), work, VEMDQE_WORK_SIZE);
  VEMDQE_SetNumSmpl(h, static_cast<uint32_t>(pcm.size()));
  VEMDQE_SetBap(h, bap);
  VEMDQE_Start(h);
  std::vector<uint8_t> stream;
  stream.reserve(pcm.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t pos = 0;
  while (VEMDQE_GetStat(h) != VEMDQE_STAT_END || DQ_LaneBytes(out.get(), DQ_LANE_DATA) != 0) {
    pos = in.Fill(bytes, pcm.size() * 2, pos);
    VEMDQE_ExecServer();
    out.Drain(stream);
  }
  VEMDQE_Destroy(h);
  return stream;
}

// Mirrors EncodeAll, but steps its own handle. The output is drained after each batch of up to 32
// steps so the decoder has room to go on.
std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& stream) {
  Ring in;
  Ring out;
  alignas(8) static uint8_t work[VEMDQD_WORK_SIZE];
  DqHandle outs[1] = {out.get()};
  VemDqdHandle h = VEMDQD_Create(in.get(), 1, outs, work, VEMDQD_WORK_SIZE);
  VEMDQD_Start(h);
  std::vector<uint8_t> bytes;
  bytes.reserve(stream.size() * 8);
  size_t pos = 0;
  while (VEMDQD_GetStat(h) != VEMDQD_STAT_END) {
    pos = in.Fill(stream.data(), stream.size(), pos);
    // Several granules per fill, as the player's decode server runs a set number of steps.
    for (int i = 0; i < 32 && VEMDQD_GetStat(h) != VEMDQD_STAT_END; ++i) VEMDQD_ExecServer(h);
    out.Drain(bytes);
  }
  out.Drain(bytes);
  VEMDQD_Destroy(h);
  std::vector<int16_t> pcm(bytes.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// The codec may shift the sound by a few samples, so 17 alignments are tried and the best one
// counts. At lag 3, decoded[3] is compared with source[0]; pairs that fall outside the source are
// skipped.
double SnrDb(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
  double best = -1e9;
  for (int lag = -8; lag <= 8; ++lag) {
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < decoded.size(); ++i) {
      long j = static_cast<long>(i) - lag;
      if (j < 0 || j >= static_cast<long>(source.size())) continue;
      double s = source[static_cast<size_t>(j)];
      signal += s * s;
      noise += (decoded[i] - s) * (decoded[i] - s);
    }
    // The small terms avoid a division by zero and the logarithm of zero. Noise energy at a
    // thousandth of the signal gives 30 dB.
    best = std::max(best, 10.0 * std::log10((signal + 1e-9) / (noise + 1e-9)));
  }
  return best;
}

// kIsRate divides by the measured time: 10 passes over 60 s of sound in 2 s show as 300 times real
// time.
void SetRateCounters(benchmark::State& state, size_t samples) {
  double seconds = static_cast<double>(samples) / 24000.0;
  state.counters["audio_s"] = seconds;
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VemEncode(benchmark::State& state) {
  Libraries libs;
  const auto& pcm = Source();
  size_t bytes = 0;
  for (auto _ : state) bytes = EncodeAll(pcm, qel::encoder::PresetPattern(0).data()).size();
  state.counters["stream_bytes"] = static_cast<double>(bytes);
  SetRateCounters(state, pcm.size());
}
BENCHMARK(BM_VemEncode)->Unit(benchmark::kMillisecond);

void BM_VemDecode(benchmark::State& state) {
  Libraries libs;
  const auto& pcm = Source();
  // Encoded ahead of the loop so that only decoding is timed.
  std::vector<uint8_t> stream = EncodeAll(pcm, qel::encoder::PresetPattern(0).data());
  for (auto _ : state) benchmark::DoNotOptimize(DecodeAll(stream));
  SetRateCounters(state, pcm.size());
}
BENCHMARK(BM_VemDecode)->Unit(benchmark::kMillisecond);

// Quality per preset: SNR of the decoded sound against the source.
void BM_VemRoundTripPreset(benchmark::State& state) {
  Libraries libs;
  const auto& pcm = Source();
  const int32_t* bap = qel::encoder::PresetPattern(static_cast<int>(state.range(0))).data();
  double snr = 0.0;
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> stream = EncodeAll(pcm, bap);
    bytes = stream.size();
    snr = SnrDb(pcm, DecodeAll(stream));
  }
  state.counters["snr_db"] = snr;
  // 480000 bytes for 60 s of sound come to 64 kbit/s.
  state.counters["kbit_s"] = static_cast<double>(bytes) * 8.0 / (static_cast<double>(pcm.size()) / 24000.0) / 1000.0;
}
// One pass is enough for the quality figures; the time shown also includes the SNR search.
BENCHMARK(BM_VemRoundTripPreset)->Arg(0)->Arg(4)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
