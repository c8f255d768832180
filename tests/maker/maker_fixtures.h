// Test helpers for the maker: WAV files written from a formula (with optional cue points
// and a sampler loop), a scratch folder, and the VOK encoder run alone over given samples
// as the reference for what a VUN file must carry.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/vok/vokdqd.h"
#include "codec/vok/vokenc.h"
#include "platform/endian.h"
#include "runtime/dqrbf.h"

namespace makertest {

namespace fs = std::filesystem;

// Per channel samples of a track: a chirp and a little noise, distinct per seed.
inline std::vector<std::vector<int16_t>> MakeSamples(int channels, uint32_t frames, int seed) {
  std::vector<std::vector<int16_t>> out(static_cast<size_t>(channels), std::vector<int16_t>(frames));
  // Unsigned arithmetic wraps by definition, so one seed gives the same noise on every run. The
  // state carries on from channel to channel, which makes their noise differ too.
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
  for (int ch = 0; ch < channels; ++ch) {
    for (uint32_t i = 0; i < frames; ++i) {
      x = x * 1664525u + 1013904223u;
      double t = i / 44100.0;
      // The tone starts at 200 + 150 * seed + 40 * ch Hz, so 390 Hz for seed 1, channel 1, and
      // rises with time. Shifting x by 20 leaves 0 to 4095, so the noise is -2048 to 2047 and the
      // sum stays within about 11050, well inside int16_t. Time is counted at 44100 Hz whatever
      // rate the file is later given.
      double v = 9000.0 * std::sin(2 * M_PI * (200.0 + 150.0 * seed + 40.0 * ch) * t * (1.0 + t)) +
                 static_cast<double>(static_cast<int32_t>(x >> 20) - 2048);
      out[ch][i] = static_cast<int16_t>(v);
    }
  }
  return out;
}

// Optional chunks for WriteWav; the default value writes neither of them.
struct WavMarkers {
  std::vector<uint32_t> cues;  // cue point positions, identifiers 1, 2, ...
  bool hasLoop = false;
  uint32_t loopStart = 0;
  // Last sample that belongs to the loop, written to the file as it is. Both loop positions are
  // ignored unless hasLoop is set.
  uint32_t loopEndInclusive = 0;
};

// Needs at least one channel, because the frame count is taken from samples[0], and the other
// channels must be at least as long. Channels with no frames are allowed and give an empty data
// chunk.
inline void WriteWav(const std::string& path, uint32_t rate, const std::vector<std::vector<int16_t>>& samples,
                     const WavMarkers& markers = {}) {
  const uint16_t channels = static_cast<uint16_t>(samples.size());
  const uint32_t frames = static_cast<uint32_t>(samples[0].size());
  std::vector<uint8_t> body;
  auto put32 = [&body](uint32_t v) {
    uint8_t b[4];
    // The values are stored as little-endian bytes, as WAV requires, whatever the byte order of
    // the machine.
    qel::StoreLe32(b, v);
    body.insert(body.end(), b, b + 4);
  };
  auto put16 = [&body](uint16_t v) {
    uint8_t b[2];
    qel::StoreLe16(b, v);
    body.insert(body.end(), b, b + 2);
  };
  auto tag = [&body](const char* t) { body.insert(body.end(), t, t + 4); };
  // The body starts at "WAVE" because the RIFF size counts everything after the size field itself;
  // body.size() is then exactly that value.
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  // Bytes per second, at two bytes a sample: 44100 Hz stereo gives 176400. The field after it is
  // the bytes per frame, 4 for stereo.
  put32(rate * channels * 2);
  put16(static_cast<uint16_t>(channels * 2));
  put16(16);
  if (!markers.cues.empty()) {
    tag("cue ");
    // A four-byte count and 24 bytes per cue point, so two cues make a chunk of 52 bytes.
    put32(4 + 24 * static_cast<uint32_t>(markers.cues.size()));
    put32(static_cast<uint32_t>(markers.cues.size()));
    for (size_t i = 0; i < markers.cues.size(); ++i) {
      put32(static_cast<uint32_t>(i + 1));
      // The position goes into both the play-order field and, at the end of the entry, the sample
      // offset, so a reader may use either.
      put32(markers.cues[i]);
      tag("data");
      put32(0);
      put32(0);
      put32(markers.cues[i]);
    }
  }
  if (markers.hasLoop) {
    tag("smpl");
    // Nine header fields of four bytes and one loop of 24. The seven zeros, the loop count of 1
    // and one more zero are those nine; the loop itself follows.
    put32(36 + 24);
    for (int i = 0; i < 7; ++i) put32(0);
    put32(1);
    put32(0);
    put32(0);
    put32(0);
    put32(markers.loopStart);
    put32(markers.loopEndInclusive);
    put32(0);
    put32(0);
  }
  tag("data");
  // Two bytes a sample keep this size even, so the chunk needs no padding byte.
  put32(frames * channels * 2);
  for (uint32_t i = 0; i < frames; ++i)
    for (uint16_t ch = 0; ch < channels; ++ch) put16(static_cast<uint16_t>(samples[ch][i]));
  std::vector<uint8_t> file{'R', 'I', 'F', 'F', 0, 0, 0, 0};
  // Fills in the four zero bytes left after "RIFF", now that the body's length is known.
  qel::StoreLe32(&file[4], static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened reads as empty, so callers see a missing file as a failed content
  // check.
  if (f == nullptr) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

// The VOK encoder alone over samples [start, start + length) of every channel.
inline void CollectRecon(void* obj, int32_t channel, const int16_t* samples, int32_t count) {
  // obj is the vector given to VOKENC_SetReconCallback, passed back through an untyped pointer.
  auto* out = static_cast<std::vector<std::vector<int16_t>>*>(obj);
  // The list grows when a channel is first heard of, so the caller can hand in an empty vector.
  if (out->size() <= static_cast<size_t>(channel)) out->resize(static_cast<size_t>(channel) + 1);
  (*out)[static_cast<size_t>(channel)].insert((*out)[static_cast<size_t>(channel)].end(), samples, samples + count);
}

// recon (optional) receives the encoder's own reconstruction, block-padded.
inline std::vector<uint8_t> EncodeVokAlone(const std::vector<std::vector<int16_t>>& samples, uint32_t rate,
                                           uint32_t start, uint32_t length,
                                           std::vector<std::vector<int16_t>>* recon = nullptr) {
  const int channels = static_cast<int>(samples.size());
  // The ring buffer library is set up before the encoder that works on its handles, and shut down
  // after it.
  DQRBF_Init();
  VOKENC_Init();
  std::vector<std::vector<uint8_t>> inMem(channels);
  std::vector<DqHandle> in;
  for (int ch = 0; ch < channels; ++ch) {
    // The ring has room for the whole phrase at two bytes a sample, which lets it be handed over
    // as one chunk before encoding starts.
    inMem[ch].resize(2 * length + 64 + 1024);
    in.push_back(DQRBF_Create(inMem[ch].data(), static_cast<int32_t>(2 * length + 64), 1024));
    DqChunk c{};
    DQ_TakeChunk(in[ch], DQ_LANE_FREE, static_cast<int32_t>(2 * length), &c);
    for (uint32_t i = 0; i < length; ++i) {
      // Beyond the end of the track the input is silence, so a phrase may reach past the last
      // sample.
      int16_t s = start + i < samples[ch].size() ? samples[ch][start + i] : 0;
      std::memcpy(c.data + 2 * i, &s, 2);
    }
    DQ_PassChunk(in[ch], DQ_LANE_DATA, &c);
  }
  // For 3200 samples this is 3200 / 32 * 36 + 4096 = 7696 bytes. It need not hold the whole
  // stream, since the loop below empties it after each server call.
  const int32_t outRing = static_cast<int32_t>(length / 32 * 36 + 4096);
  std::vector<uint8_t> outMem(static_cast<size_t>(outRing) + 1024);
  DqHandle out = DQRBF_Create(outMem.data(), outRing, 1024);
  VokEncHandle* enc = VOKENC_Create(channels, in.data(), out);
  // The settings from here to Start decide the bytes of the stream. They have to agree with the
  // engine's, because the tests compare the two streams exactly.
  VOKENC_SetSampleRate(enc, rate);
  VOKENC_SetHeaderOffset(enc, 36);
  VOKENC_SetNumChannels(enc, channels);
  VOKENC_SetBitsPerSample(enc, 4);
  VOKENC_SetTotalSamples(enc, length);
  if (recon != nullptr) VOKENC_SetReconCallback(enc, &CollectRecon, recon);
  VOKENC_Start(enc);
  std::vector<uint8_t> stream;
  // The limit keeps an encoder that never reaches its end from stalling the test; the stream then
  // comes out short.
  for (int i = 0; i < 100000 && VOKENC_GetStatus(enc) != VOKENC_STAT_END; ++i) {
    VOKENC_ExecServer();
    for (;;) {
      DqChunk c{};
      DQ_TakeChunk(out, DQ_LANE_DATA, outRing, &c);
      if (c.len <= 0) break;
      stream.insert(stream.end(), c.data, c.data + c.len);
      // Gives the bytes just copied back as free space, without which the encoder would run out of
      // room to write.
      DQ_PassChunk(out, DQ_LANE_FREE, &c);
    }
  }
  // The encoder goes first because it still holds the ring handles that are destroyed next.
  VOKENC_Destroy(enc);
  for (DqHandle h : in) DQ_Destroy(h);
  DQ_Destroy(out);
  VOKENC_Finish();
  DQRBF_Finish();
  return stream;
}

// Decodes one VOK stream with the VOK decoder: the samples per channel it gives.
inline std::vector<std::vector<int16_t>> DecodeVok(const std::vector<uint8_t>& stream, int channels) {
  DQRBF_Init();
  VOKDQD_Init();
  // Room for the complete stream, so it can be supplied as one chunk and never topped up.
  const auto inRing = static_cast<int32_t>(stream.size() + 64);
  std::vector<uint8_t> inMem(static_cast<size_t>(inRing) + 1024);
  DqHandle in = DQRBF_Create(inMem.data(), inRing, 1024);
  DqChunk c{};
  DQ_TakeChunk(in, DQ_LANE_FREE, static_cast<int32_t>(stream.size()), &c);
  std::memcpy(c.data, stream.data(), stream.size());
  DQ_PassChunk(in, DQ_LANE_DATA, &c);
  const int32_t outRing = 65536;
  // Each channel gets its own ring of 65536 bytes, or 32768 samples. Longer phrases still work
  // because the rings are emptied after each server call.
  std::vector<std::vector<uint8_t>> outMem(static_cast<size_t>(channels), std::vector<uint8_t>(outRing + 1024));
  std::vector<DqHandle> outs;
  for (auto& m : outMem) outs.push_back(DQRBF_Create(m.data(), outRing, 1024));
  VokDecHandle* dec = VOKDQD_Create(in, channels, outs.data());
  VOKDQD_Start(dec);
  std::vector<std::vector<int16_t>> pcm(static_cast<size_t>(channels));
  for (int i = 0; i < 1000000; ++i) {
    VOKDQD_ExecServer();
    for (int ch = 0; ch < channels; ++ch) {
      for (;;) {
        DqChunk d{};
        DQ_TakeChunk(outs[ch], DQ_LANE_DATA, outRing, &d);
        if (d.len <= 0) break;
        const auto* p = reinterpret_cast<const int16_t*>(d.data);
        // The chunk length is in bytes, two for each sample.
        pcm[ch].insert(pcm[ch].end(), p, p + d.len / 2);
        DQ_PassChunk(outs[ch], DQ_LANE_FREE, &d);
      }
    }
    // The status is read after the rings are emptied, so samples from the last call are kept. An
    // error ends the loop too, and callers notice it by the missing samples.
    int32_t st = VOKDQD_GetStat(dec);
    if (st == VOKDQD_STAT_END || st == VOKDQD_STAT_ERROR) break;
  }
  VOKDQD_Destroy(dec);
  DQ_Destroy(in);
  for (DqHandle h : outs) DQ_Destroy(h);
  VOKDQD_Finish();
  DQRBF_Finish();
  return pcm;
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    // The process number keeps test programs running at the same time apart. Within one process
    // the names must differ while both objects live, since the constructor deletes whatever is
    // already there.
    path_ = fs::temp_directory_path() / ("qel_maker_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    // The form with an error code does not throw on a file system error, which would end the
    // program from inside a destructor.
    fs::remove_all(path_, ec);
  }
  // Only builds the path and creates nothing. The name may hold subfolders, and an empty name
  // gives the folder with a trailing slash.
  std::string File(const std::string& name) const { return (path_ / name).generic_string(); }
  // Temporary output files left in the folder (hidden names ending in ".tmp").
  int TempFiles() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(path_)) {
      const std::string name = e.path().filename().string();
      // The length check asks for something besides the ending: ".x.tmp" counts, a file called
      // just ".tmp" does not.
      n += name.size() > 4 && name[0] == '.' && name.ends_with(".tmp") ? 1 : 0;
    }
    return n;
  }
  // The order of a directory listing is unspecified, so compare the count, or the names only when
  // a single entry is expected.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

}  // namespace makertest
