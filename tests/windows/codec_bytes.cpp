// A small driver over the codec libraries alone (no file device, no platform files), so
// the encoders and decoders can be compared byte for byte between builds for different
// systems before the whole suite runs there:
//   codec_bytes vok IN.wav OUT.vok [KEY]   VOK encode of a 16-bit mono or stereo WAV
//   codec_bytes vem IN.wav OUT.vem         VEM encode of a 16-bit mono WAV
//   codec_bytes dec IN.vok|IN.vem OUT.raw [KEY]   decode to interleaved 16-bit samples
//   codec_bytes coefficients OUT.txt       the predictor coefficients at every rate
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec/vem/vemdqd.h"
#include "codec/vem/vemdqe.h"
#include "codec/vok/vokdqd.h"
#include "codec/vok/vokenc.h"
#include "runtime/dqrbf.h"
#include "tests/support/dq_ring.h"

namespace {

// Bytes in each ring. Input longer than this still passes, because the loops below refill and
// drain the rings around every codec call.
constexpr int32_t kRing = 65536;

// After ParseWav returns true, samples holds one vector per channel, all of the same length, so
// the encoders may read samples[0] without a check.
struct Wav {
  int channels = 0;
  uint32_t rate = 0;
  std::vector<std::vector<int16_t>> samples;  // per channel
};

// A path that cannot be opened gives an empty vector, the same as an empty file: ParseWav then
// rejects it, while the decoders get a stream of no bytes.
std::vector<uint8_t> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteAll(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Reads n bytes, at most 4, with the lowest address least significant: 44 AC gives 0xAC44, which
// is 44100. It works from the bytes, so the host's byte order does not matter.
uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// 16-bit PCM WAV files only: the inputs are made for the comparison.
bool ParseWav(const std::vector<uint8_t>& b, Wav* w) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
  size_t pos = 12;
  int bits = 0;
  while (pos + 8 <= b.size()) {
    const uint32_t size = Le(&b[pos + 4], 4);
    const uint8_t* body = &b[pos + 8];
    // A chunk that claims more than the file holds rejects the whole file, so the reads through
    // body stay inside the buffer.
    if (pos + 8 + size > b.size()) return false;
    if (std::memcmp(&b[pos], "fmt ", 4) == 0 && size >= 16) {
      w->channels = static_cast<int>(Le(body + 2, 2));
      w->rate = Le(body + 4, 4);
      bits = static_cast<int>(Le(body + 14, 2));
    } else if (std::memcmp(&b[pos], "data", 4) == 0) {
      // bits is still 0 when no format chunk came before the data, so such a file is refused here
      // too.
      if (bits != 16 || w->channels < 1 || w->channels > 2) return false;
      // A trailing partial frame is dropped: 10 bytes of stereo give 10 / 4 = 2 frames and the
      // last 2 bytes are ignored.
      const size_t frames = size / (2u * static_cast<size_t>(w->channels));
      w->samples.assign(static_cast<size_t>(w->channels), std::vector<int16_t>(frames));
      for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < w->channels; ++c)
          w->samples[static_cast<size_t>(c)][i] = static_cast<int16_t>(
              Le(body + (i * static_cast<size_t>(w->channels) + static_cast<size_t>(c)) * 2, 2));
      return true;
    }
    // Chunks start on even offsets: one of 5 bytes moves pos by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return false;
}

// Appends the encoded bytes to stream and returns 0 only when the encoder reached its end state.
// The inner block makes the rings go out of scope before the two Finish calls.
int EncodeVok(const Wav& w, const char* key, std::vector<uint8_t>* stream) {
  DQRBF_Init();
  VOKENC_Init();
  int status = 1;
  {
    qeltest::DqRing in[2]{qeltest::DqRing(kRing), qeltest::DqRing(kRing)};
    qeltest::DqRing out(kRing);
    DqHandle ins[2] = {in[0].get(), in[1].get()};
    VokEncHandle* h = VOKENC_Create(w.channels, ins, out.get());
    if (h != nullptr) {
      const auto frames = static_cast<uint32_t>(w.samples[0].size());
      VOKENC_SetHeaderOffset(h, static_cast<uint32_t>(VOKENC_CalcHeaderOffset(0, 0, 4, 4)));
      VOKENC_SetSampleRate(h, w.rate);
      VOKENC_SetNumChannels(h, w.channels);
      VOKENC_SetBitsPerSample(h, 4);
      VOKENC_SetTotalSamples(h, frames);
      // Without a key argument the call is left out altogether, rather than made with an empty
      // string.
      if (key != nullptr) VOKENC_SetKeyString(h, key);
      VOKENC_Start(h);
      size_t pos[2] = {0, 0};
      // The guard turns an encoder that never reaches its end into a failed run instead of an
      // endless one.
      for (int guard = 0; guard < 100000000 && VOKENC_GetStatus(h) != VOKENC_STAT_END; ++guard) {
        // Each channel has its own ring and its own position, which Fill takes and returns so that
        // the next pass resumes there. Sizes are in bytes, two for each sample.
        for (size_t c = 0; c < static_cast<size_t>(w.channels); ++c)
          pos[c] = in[c].Fill(reinterpret_cast<const uint8_t*>(w.samples[c].data()), w.samples[c].size() * 2, pos[c]);
        VOKENC_ExecServer();
        out.Drain(*stream);
      }
      out.Drain(*stream);
      if (VOKENC_GetStatus(h) == VOKENC_STAT_END) status = 0;
      VOKENC_Destroy(h);
    }
  }
  VOKENC_Finish();
  DQRBF_Finish();
  return status;
}

int EncodeVem(const Wav& w, std::vector<uint8_t>* stream) {
  // Refused before any library is started, so this early return has nothing to undo.
  if (w.channels != 1) return 1;
  DQRBF_Init();
  VEMDQE_Init();
  int status = 1;
  {
    qeltest::DqRing in(kRing);
    qeltest::DqRing out(kRing);
    // The encoder works in this caller-owned memory, so the vector has to outlive VEMDQE_Destroy.
    std::vector<uint8_t> work(VEMDQE_WORK_SIZE);
    DqHandle ins[1] = {in.get()};
    VemDqeHandle h = VEMDQE_Create(1, ins, out.get(), work.data(), static_cast<int32_t>(work.size()));
    if (h != nullptr) {
      VEMDQE_SetSfreq(h, static_cast<int32_t>(w.rate));
      VEMDQE_SetNumChan(h, 1);
      VEMDQE_SetNumSmpl(h, static_cast<uint32_t>(w.samples[0].size()));
      VEMDQE_Start(h);
      const auto* bytes = reinterpret_cast<const uint8_t*>(w.samples[0].data());
      size_t pos = 0;
      for (int guard = 0; guard < 100000000; ++guard) {
        pos = in.Fill(bytes, w.samples[0].size() * 2, pos);
        VEMDQE_ExecServer();
        out.Drain(*stream);
        // The end state alone does not stop the loop: bytes may still wait in the ring, and they
        // would be missing from the file.
        if (VEMDQE_GetStat(h) == VEMDQE_STAT_END && DQ_LaneBytes(out.get(), DQ_LANE_DATA) == 0) break;
      }
      if (VEMDQE_GetStat(h) == VEMDQE_STAT_END) status = 0;
      VEMDQE_Destroy(h);
    }
  }
  VEMDQE_Finish();
  DQRBF_Finish();
  return status;
}

// Channel 1 stays empty for a mono stream, and Interleaved tells mono from stereo by that.
struct Collected {
  std::vector<int16_t> channel[2];
};

// The decoder's output callback. The length comes in bytes, so 512 means 256 samples; a channel
// outside 0 and 1 is dropped before it can index the array.
void Collect(void* obj, int32_t channel, const int16_t* samples, int32_t byteCount) {
  auto* c = static_cast<Collected*>(obj);
  if (channel < 0 || channel > 1) return;
  c->channel[channel].insert(c->channel[channel].end(), samples, samples + byteCount / 2);
}

// Writes the low byte first on any host, so results from different systems compare equal: a left
// sample of 1 and a right one of -2 become 01 00 FE FF. If the stereo channels differ in length,
// the shorter one sets the number of frames.
std::vector<uint8_t> Interleaved(const Collected& c) {
  const size_t channels = c.channel[1].empty() ? 1 : 2;
  const size_t frames = channels == 1 ? c.channel[0].size() : std::min(c.channel[0].size(), c.channel[1].size());
  std::vector<uint8_t> raw;
  for (size_t i = 0; i < frames; ++i)
    for (size_t ch = 0; ch < channels; ++ch) {
      const auto v = static_cast<uint16_t>(c.channel[ch][i]);
      raw.push_back(static_cast<uint8_t>(v & 0xFF));
      raw.push_back(static_cast<uint8_t>(v >> 8));
    }
  return raw;
}

// Unlike DecodeVok this takes the samples from the output ring, as raw bytes in the order they
// were drained. What was decoded reaches raw even when the end state was not.
int DecodeVem(const std::vector<uint8_t>& stream, std::vector<uint8_t>* raw) {
  DQRBF_Init();
  VEMDQD_Init();
  int status = 1;
  {
    qeltest::DqRing in(kRing);
    qeltest::DqRing out(kRing);
    std::vector<uint8_t> work(VEMDQD_WORK_SIZE);
    DqHandle outs[1] = {out.get()};
    VemDqdHandle h = VEMDQD_Create(in.get(), 1, outs, work.data(), static_cast<int32_t>(work.size()));
    if (h != nullptr) {
      std::vector<uint8_t> pcm;
      VEMDQD_Start(h);
      size_t pos = 0;
      for (int guard = 0; guard < 100000000; ++guard) {
        pos = in.Fill(stream.data(), stream.size(), pos);
        VEMDQD_ExecServer(h);
        out.Drain(pcm);
        if (VEMDQD_GetStat(h) == VEMDQD_STAT_END) break;
      }
      if (VEMDQD_GetStat(h) == VEMDQD_STAT_END) status = 0;
      *raw = pcm;
      VEMDQD_Destroy(h);
    }
  }
  VEMDQD_Finish();
  DQRBF_Finish();
  return status;
}

// The samples arrive through Collect; the output rings are emptied on every pass only so that they
// cannot fill up and hold the decoder back.
int DecodeVok(const std::vector<uint8_t>& stream, const char* key, std::vector<uint8_t>* raw) {
  DQRBF_Init();
  VOKDQD_Init();
  int status = 1;
  {
    qeltest::DqRing in(kRing);
    qeltest::DqRing out[2]{qeltest::DqRing(kRing), qeltest::DqRing(kRing)};
    DqHandle outs[2] = {out[0].get(), out[1].get()};
    // Two outputs are offered whatever the stream holds, since its channel count is not known
    // here.
    VokDecHandle* h = VOKDQD_Create(in.get(), 2, outs);
    if (h != nullptr) {
      Collected c;
      VOKDQD_SetOutputCallback(h, Collect, &c);
      if (key != nullptr) VOKDQD_SetKeyString(h, key);
      VOKDQD_Start(h);
      size_t pos = 0;
      for (int guard = 0; guard < 100000000; ++guard) {
        pos = in.Fill(stream.data(), stream.size(), pos);
        // Set only once the last byte is in the ring. For an empty stream that is the first pass,
        // as 0 equals 0.
        if (pos == stream.size()) VOKDQD_SetInputEnded(h, 1);
        VOKDQD_ExecHandle(h);
        std::vector<uint8_t> unused;  // only the decoder's progress matters here
        out[0].Drain(unused);
        out[1].Drain(unused);
        const int32_t state = VOKDQD_GetStat(h);
        // An error ends the loop early, but status stays 1 because only the end state clears it.
        if (state == VOKDQD_STAT_END || state == VOKDQD_STAT_ERROR) break;
      }
      if (VOKDQD_GetStat(h) == VOKDQD_STAT_END) status = 0;
      *raw = Interleaved(c);
      VOKDQD_Destroy(h);
    }
  }
  VOKDQD_Finish();
  DQRBF_Finish();
  return status;
}

// Every rate the header check lets through, at the encoder's cutoff and a few others.
std::vector<uint8_t> Coefficients() {
  // One line per pair, "cutoff rate c1 c2": 4 cutoffs times 199901 rates give 799604 lines.
  std::string text;
  for (int32_t cutoff : {500, 1000, 4000, 11025}) {
    for (int32_t rate = 100; rate <= 200000; ++rate) {
      int16_t c1 = 0;
      int16_t c2 = 0;
      VOKENC_CalcCoefficients(cutoff, rate, &c1, &c2);
      text += std::to_string(cutoff) + " " + std::to_string(rate) + " " + std::to_string(c1) + " " +
              std::to_string(c2) + "\n";
    }
  }
  return {text.begin(), text.end()};
}

int Usage() {
  std::fprintf(stderr,
               "usage: codec_bytes vok IN.wav OUT.vok [KEY] | vem IN.wav OUT.vem | dec IN OUT.raw [KEY] | "
               "coefficients OUT.txt\n");
  // 2 marks a wrong command line, apart from 1 for a failed conversion.
  return 2;
}

}  // namespace

int Run(int argc, char** argv) {
  // Three arguments are enough for coefficients, which reads no input; the other modes are checked
  // for a fourth below.
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  std::vector<uint8_t> result;
  int status = 1;
  if (mode == "coefficients") {
    result = Coefficients();
    status = 0;
    return WriteAll(argv[2], result) ? status : 1;
  }
  if (argc < 4) return Usage();
  // A key given for a VEM encode or decode is accepted and has no effect.
  const char* key = argc > 4 ? argv[4] : nullptr;
  const std::vector<uint8_t> input = ReadAll(argv[2]);
  if (mode == "vok" || mode == "vem") {
    Wav w;
    if (!ParseWav(input, &w)) {
      std::fprintf(stderr, "codec_bytes: %s: not a 16-bit mono or stereo WAV file\n", argv[2]);
      return 1;
    }
    status = mode == "vok" ? EncodeVok(w, key, &result) : EncodeVem(w, &result);
  } else if (mode == "dec") {
    const std::string name = argv[2];
    // The suffix alone picks the decoder, and case counts: a.VEM goes to the VOK decoder.
    const bool vem = name.size() > 4 && name.compare(name.size() - 4, 4, ".vem") == 0;
    status = vem ? DecodeVem(input, &result) : DecodeVok(input, key, &result);
  } else {
    return Usage();
  }
  if (status != 0) std::fprintf(stderr, "codec_bytes: %s %s failed\n", argv[1], argv[2]);
  // The output is written even after a failed conversion, with whatever was produced; the exit
  // status still tells of the failure.
  return WriteAll(argv[3], result) ? status : 1;
}

// On a thread of its own, as the tools' encoders and decoders run: Windows starts a new
// thread with the x87 unit at 53-bit precision (MinGW's start-up sets the main thread's to
// 64), and MinGW's cos and exp2 compute in it.
int main(int argc, char** argv) {
  int status = 1;
  std::thread worker([&] { status = Run(argc, argv); });
  // The worker writes status through a reference, so it may be read only after the join.
  worker.join();
  return status;
}
