// Test-only VOK helpers written straight from the format's description, kept plain and
// slow on purpose: a block encoder in double arithmetic, a frame decoder, and a driver
// that pushes PCM through VOKENC over DQ ring buffers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/vok/vokenc.h"
#include "codec/vok/wup.h"
#include "platform/endian.h"
#include "runtime/dqrbf.h"

namespace voktest {

using Pcm = std::vector<std::vector<int16_t>>;  // one vector per channel

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int32_t Clamp16(int32_t v) { return Clamp(v, -32768, 32767); }

// One channel's block as the encoder defines it. h1/h2: working history in, and the
// reconstruction's history out.
struct RefBlock {
  int32_t scale = 0;
  int8_t code[32] = {};
  int16_t recon[32] = {};
};

inline RefBlock RefEncodeBlock(const int16_t* x, int32_t c1, int32_t c2, int32_t& h1, int32_t& h2) {
  RefBlock out;
  int32_t p1 = h1, p2 = h2, big = 0;
  for (int i = 0; i < 32; ++i) {
    int32_t r = Clamp16(x[i] - ((p2 * c2) >> 12) - ((c1 * p1) >> 12));
    big = std::max(big, std::abs(r));
    p2 = p1;
    p1 = x[i];
  }
  out.scale = Clamp((big - 1) / 7 + 1, 1, 4096);
  double v = big == 0 ? 32767.0 : 32767.0 / big;
  int32_t q1 = h1, q2 = h2;
  for (int i = 0; i < 32; ++i) {
    int32_t r = Clamp16(x[i] - ((q2 * c2) >> 12) - ((c1 * q1) >> 12));
    int32_t t = Clamp16(static_cast<int32_t>(std::trunc(r * v)));
    int32_t code = t >= 0 ? (t + 2340) / 4681 : (t - 2340) / 4681;
    code = Clamp(code, -8, 7);
    int32_t d = Clamp16(code * out.scale);
    int32_t y = Clamp16(d + ((c1 * q1 + c2 * q2) >> 12));
    out.code[i] = static_cast<int8_t>(code);
    out.recon[i] = static_cast<int16_t>(y);
    q2 = q1;
    q1 = y;
  }
  h1 = q1;
  h2 = q2;
  return out;
}

// Frames of a whole input, block by block, channel 0 first, unscrambled; the first
// sample of each channel is the initial history. The last block is padded with zeros.
inline std::vector<uint8_t> RefEncodeFrames(const Pcm& pcm, uint32_t rate, VokKey key = {0, 0, 0}) {
  int16_t c1 = 0, c2 = 0;
  VOKENC_CalcCoefficients(500, static_cast<int32_t>(rate), &c1, &c2);
  size_t n = pcm[0].size();
  std::vector<int32_t> h1(pcm.size()), h2(pcm.size());
  for (size_t ch = 0; ch < pcm.size(); ++ch) h1[ch] = h2[ch] = n ? pcm[ch][0] : 0;
  std::vector<uint8_t> out;
  uint16_t s = key.start;
  for (size_t b = 0; b < (n + 31) / 32; ++b) {
    for (size_t ch = 0; ch < pcm.size(); ++ch) {
      int16_t x[32] = {};
      for (size_t i = 0; i < 32 && b * 32 + i < n; ++i) x[i] = pcm[ch][b * 32 + i];
      RefBlock blk = RefEncodeBlock(x, c1, c2, h1[ch], h2[ch]);
      uint8_t frame[18] = {};
      bool zero = true;
      for (int k = 0; k < 16; ++k) {
        frame[2 + k] = static_cast<uint8_t>(((blk.code[2 * k] & 0xF) << 4) | (blk.code[2 * k + 1] & 0xF));
        zero = zero && frame[2 + k] == 0;
      }
      qel::StoreBe16(frame, zero ? 0 : static_cast<uint16_t>((blk.scale - 1) ^ s));
      s = wup_next_state(s, key);
      out.insert(out.end(), frame, frame + 18);
    }
  }
  return out;
}

// Decodes the frames of a VOK stream (version 4 header) as the frame description says.
// Stops at the first word with bit 15 set. Returns one vector per channel.
inline Pcm RefDecode(const std::vector<uint8_t>& s, VokKey key = {0, 0, 0}) {
  uint32_t offset = qel::LoadBe16(&s[2]);
  int channels = s[7];
  uint32_t rate = qel::LoadBe32(&s[8]);
  int16_t c1 = 0, c2 = 0;
  VOKENC_CalcCoefficients(qel::LoadBe16(&s[0x10]), static_cast<int32_t>(rate), &c1, &c2);
  bool scrambled = s[0x13] >= 8;
  uint16_t state = scrambled ? key.start : 0;
  if (!scrambled) key = {0, 0, 0};
  std::vector<int32_t> h1(channels), h2(channels);
  for (int ch = 0; ch < channels; ++ch) {
    h1[ch] = static_cast<int16_t>(qel::LoadBe16(&s[0x18 + 4 * ch]));
    h2[ch] = static_cast<int16_t>(qel::LoadBe16(&s[0x1A + 4 * ch]));
  }
  Pcm out(channels);
  size_t pos = offset + 4;
  while (pos + 2 <= s.size()) {
    if (s[pos] & 0x80) break;
    for (int ch = 0; ch < channels; ++ch, pos += 18) {
      uint16_t w = qel::LoadBe16(&s[pos]);
      int32_t scale = ((w ^ state) & 0x1FFF) + 1;
      state = wup_next_state(state, key);
      for (int i = 0; i < 32; ++i) {
        uint8_t byte = s[pos + 2 + i / 2];
        int32_t q = (i % 2 == 0) ? (byte >> 4) : (byte & 0xF);
        if (q >= 8) q -= 16;
        int32_t y = Clamp16(scale * q + ((c1 * h1[ch] + c2 * h2[ch]) >> 12));
        out[ch].push_back(static_cast<int16_t>(y));
        h2[ch] = h1[ch];
        h1[ch] = y;
      }
    }
  }
  return out;
}

struct EncodeParams {
  uint32_t rate = 44100;
  bool loop = false;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  std::string key;
  int32_t feedBytes = 4096;  // per channel and pass
  int32_t drainBytes = 4096;
};

struct Encoded {
  std::vector<uint8_t> stream;
  Pcm recon;  // the encoder's own reconstruction, padding included
  VokLoopLayout layout{};
};

// Encodes like the encode run: loop layout, header values, start, then feed / server /
// drain until the end record is out. Ring buffers of 16384 + 128 bytes.
inline Encoded EncodeWithVokenc(const Pcm& pcm, const EncodeParams& p) {
  DQRBF_Init();
  VOKENC_Init();
  const int channels = static_cast<int>(pcm.size());
  const uint32_t n = static_cast<uint32_t>(pcm[0].size());
  static uint8_t mem[3][16384 + 128];
  DqHandle in[2] = {DQRBF_Create(mem[0], 16384, 128), DQRBF_Create(mem[1], 16384, 128)};
  DqHandle out = DQRBF_Create(mem[2], 16384, 128);
  Encoded result;
  result.recon.resize(channels);
  VokEncHandle* h = VOKENC_Create(channels, in, out);
  VOKENC_SetReconCallback(
      h,
      [](void* obj, int32_t ch, const int16_t* s, int32_t count) {
        auto* r = static_cast<Pcm*>(obj);
        (*r)[ch].insert((*r)[ch].end(), s, s + count);
      },
      &result.recon);
  if (!p.key.empty()) VOKENC_SetKeyString(h, p.key.c_str());
  VOKENC_SetSampleRate(h, p.rate);
  VOKENC_SetNumChannels(h, channels);
  VOKENC_SetBitsPerSample(h, 4);
  if (p.loop) {
    VOKENC_CalcLoopLayout(channels, p.loopStart, p.loopEnd, &result.layout);
    const VokLoopLayout& l = result.layout;
    VOKENC_SetHeaderOffset(h, l.headerOffset);
    VOKENC_SetTotalSamples(h, n + l.insertSamples);
    VOKENC_SetNumLoops(h, 1);
    VOKENC_SetLoopInsertSamples(h, l.insertSamples);
    VOKENC_SetLoopStartSample(h, p.loopStart + l.insertSamples);
    VOKENC_SetLoopStartByte(h, l.loopStartByte);
    VOKENC_SetLoopEndSample(h, p.loopEnd + l.insertSamples);
    VOKENC_SetLoopEndByte(h, l.loopEndByte);
  } else {
    VOKENC_SetTotalSamples(h, n);
  }
  VOKENC_Start(h);
  size_t fed = 0;
  for (int guard = 0; VOKENC_GetStatus(h) < VOKENC_STAT_END && guard < 10000000; ++guard) {
    size_t room = static_cast<size_t>(p.feedBytes / 2);
    for (int ch = 0; ch < channels; ++ch) room = std::min<size_t>(room, DQ_LaneBytes(in[ch], DQ_LANE_FREE) / 2);
    size_t samples = std::min(room, n - std::min<size_t>(n, fed));
    for (int ch = 0; ch < channels && samples > 0; ++ch) {
      size_t done = 0;
      while (done < samples) {  // a take may stop at the ring's end
        DqChunk c{};
        DQ_TakeChunk(in[ch], DQ_LANE_FREE, static_cast<int32_t>((samples - done) * 2), &c);
        std::memcpy(c.data, pcm[ch].data() + fed + done, c.len);
        done += c.len / 2;
        DQ_PassChunk(in[ch], DQ_LANE_DATA, &c);
      }
    }
    fed += samples;
    VOKENC_ExecServer();
    while (DQ_LaneBytes(out, DQ_LANE_DATA) > 0) {
      DqChunk c{};
      DQ_TakeChunk(out, DQ_LANE_DATA, p.drainBytes, &c);
      result.stream.insert(result.stream.end(), c.data, c.data + c.len);
      DQ_PassChunk(out, DQ_LANE_FREE, &c);
    }
  }
  VOKENC_Destroy(h);
  for (DqHandle d : {in[0], in[1], out}) DQ_Destroy(d);
  VOKENC_Finish();
  DQRBF_Finish();
  return result;
}

}  // namespace voktest
