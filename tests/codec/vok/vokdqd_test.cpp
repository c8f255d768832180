/*
 * Checks the VOKDQD decoder by pushing streams through DQ ring buffers and comparing samples,
 * counters, states and logged messages with exact expectations. VOK streams come from the VOKENC
 * helper, whose own reconstruction is the reference, while WAV, AIFF, AU, SPSD and VEM input is
 * assembled byte by byte here. DecodeWithVokdqd runs one stream from start to end and returns a
 * snapshot; Rig keeps the decoder and its rings open for tests that must step in between server
 * calls. Both start and finish the DQRBF and VOKDQD modules themselves, as the encode helper does
 * for its own, so a test makes its stream first and lets one user end before the next begins.
 */
#include "codec/vok/vokdqd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "support/message_log.h"
#include "codec/vok/vok_reference.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using voktest::EncodeParams;
using voktest::Pcm;

// Tests compare the whole log with this text, so a changed code, wording or extra message fails
// them. It is the common last message of the header refusals below.
const char* const kUnknownFormat = "E03010901 VOKB_DecodeHeader: Can not decode this file format.";

// Repeatable test signal: the seed fixes the noise and moves the first tone (seed 1 gives 250 Hz,
// seed 2 gives 280 Hz), so channels made with different seeds differ and swapped outputs would
// show.
std::vector<int16_t> Chord(size_t n, int seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-500, 500);
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    double t = i / 44100.0;
    double v = 9000 * std::sin(2 * M_PI * (220.0 + 30 * seed) * t) + 7000 * std::sin(2 * M_PI * 331.0 * t) + noise(rng);
    // For positions 2801 to 2999 of every 3000 samples the signal jumps between the two 16-bit
    // extremes on each sample. This pushes prediction and scale into their clamps, which the tones
    // alone would hardly reach. Inputs shorter than 2802 samples contain no such burst.
    if (i % 3000 > 2800) v = (i % 2) ? 32767 : -32768;
    x[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return x;
}

// The defaults decode in as few steps as the rings allow. A small feedBytes leaves headers and
// frames incomplete between server calls, and a small stepLimit stops decoding while input is
// still waiting. The setup function runs before VOKDQD_Start.
struct DecodeOptions {
  std::string key;
  int outputs = 2;
  int32_t feedBytes = 4096;
  int32_t stepLimit = 0x7FFFFFFF;
  int32_t ringSize = 16384;
  bool endInput = true;  // say so when the whole stream was fed
  std::function<void(VokDecHandle*)> setup;
};

// Snapshot of the decoder's getters, read before the handle is destroyed. The -1 defaults differ
// from the values the tests expect, so a field that was not filled in does not pass by chance.
struct Decoded {
  Pcm out;
  int32_t state = -1;
  int32_t kind = -1;
  uint32_t rate = 0, total = 0, consumed = 0;
  int32_t channels = 0, loopType = -1, bits = 0;
  uint32_t loopStartSample = 0, loopStartByte = 0, loopEndSample = 0, loopEndByte = 0;
  int32_t ainf = 0, volume = 0, pan0 = 0, pan1 = 0;
};

// Feeds the stream through an input ring in pieces, runs the decoder and drains every
// output ring, until the decoder has ended (or failed).
Decoded DecodeWithVokdqd(const std::vector<uint8_t>& stream, const DecodeOptions& o = {}) {
  // The ring module must be up before rings are created, and the rings before the decoder that
  // takes their handles; the end of the function undoes this in reverse.
  DQRBF_Init();
  VOKDQD_Init();
  // Each buffer is the ring size plus its mirror area, matching the sizes given to DQRBF_Create.
  // An output ring of 4096 bytes holds 2048 samples, so longer streams finish only because the
  // loop drains the outputs after every step.
  std::vector<uint8_t> inMem(o.ringSize + 128), outMem[2] = {std::vector<uint8_t>(4096 + 64),
                                                               std::vector<uint8_t>(4096 + 64)};
  DqHandle in = DQRBF_Create(inMem.data(), o.ringSize, 128);
  DqHandle outs[2] = {DQRBF_Create(outMem[0].data(), 4096, 64), DQRBF_Create(outMem[1].data(), 4096, 64)};
  VokDecHandle* h = VOKDQD_Create(in, o.outputs, outs);
  // EXPECT rather than ASSERT, because the fatal form needs a function returning void and this one
  // returns a Decoded.
  EXPECT_NE(h, nullptr);
  if (!o.key.empty()) VOKDQD_SetKeyString(h, o.key.c_str());
  VOKDQD_SetStepLimit(h, o.stepLimit);
  if (o.setup) o.setup(h);
  VOKDQD_Start(h);
  Decoded d;
  d.out.resize(o.outputs);
  size_t fed = 0;
  // The bound turns a decoder that never ends into a failed state check instead of a hanging test.
  for (int guard = 0; guard < 1000000; ++guard) {
    int32_t want = std::min<int32_t>(o.feedBytes, static_cast<int32_t>(stream.size() - fed));
    // One take may return less than asked when it reaches the end of the ring, so the piece is fed
    // in a loop. A chunk of length 0 means the ring is full; the rest then waits for a later step,
    // since fed counts only what was copied.
    while (want > 0) {
      DqChunk c{};
      DQ_TakeChunk(in, DQ_LANE_FREE, want, &c);
      if (c.len <= 0) break;
      std::memcpy(c.data, stream.data() + fed, c.len);
      fed += c.len;
      want -= c.len;
      DQ_PassChunk(in, DQ_LANE_DATA, &c);
    }
    // Told only once the last byte is in the ring, and before the server call, so the decoder can
    // finish or refuse in that same step instead of waiting for more.
    if (o.endInput && fed == stream.size()) VOKDQD_SetInputEnded(h, 1);
    VOKDQD_ExecServer();
    for (int ch = 0; ch < o.outputs; ++ch) {
      // Draining until the lane is empty also covers data that wraps around the ring end and so
      // comes as two chunks. Chunk lengths are bytes, hence the division by 2 for samples.
      while (DQ_LaneBytes(outs[ch], DQ_LANE_DATA) > 0) {
        DqChunk c{};
        DQ_TakeChunk(outs[ch], DQ_LANE_DATA, 4096, &c);
        auto* s = reinterpret_cast<int16_t*>(c.data);
        d.out[ch].insert(d.out[ch].end(), s, s + c.len / 2);
        DQ_PassChunk(outs[ch], DQ_LANE_FREE, &c);
      }
    }
    int32_t st = VOKDQD_GetStat(h);
    if (st == VOKDQD_STAT_END || st == VOKDQD_STAT_ERROR) break;
    // Without the end-of-input signal the decoder may wait forever for more data, so the loop
    // gives up once everything was fed and over 1000 steps have passed. A test then sees the
    // waiting state and not END.
    if (!o.endInput && fed == stream.size() && guard > 1000) break;
  }
  d.state = VOKDQD_GetStat(h);
  d.kind = VOKDQD_GetKind(h);
  d.rate = VOKDQD_GetSampleRate(h);
  d.total = VOKDQD_GetTotalSamples(h);
  d.consumed = VOKDQD_GetConsumedBytes(h);
  d.channels = VOKDQD_GetNumChannels(h);
  d.bits = VOKDQD_GetBitsPerSample(h);
  d.loopType = VOKDQD_GetLoopType(h);
  d.loopStartSample = VOKDQD_GetLoopStartSample(h);
  d.loopStartByte = VOKDQD_GetLoopStartByte(h);
  d.loopEndSample = VOKDQD_GetLoopEndSample(h);
  d.loopEndByte = VOKDQD_GetLoopEndByte(h);
  d.ainf = VOKDQD_HasAinf(h);
  d.volume = VOKDQD_GetOutVolume(h);
  d.pan0 = VOKDQD_GetPan(h, 0);
  d.pan1 = VOKDQD_GetPan(h, 1);
  VOKDQD_Destroy(h);
  // The rings go after the decoder that uses them, and their memory lives in local vectors, so
  // they must be destroyed before the function returns.
  for (DqHandle x : {in, outs[0], outs[1]}) DQ_Destroy(x);
  VOKDQD_Finish();
  DQRBF_Finish();
  return d;
}

// Cuts off the padding of the encoder's last block: 7001 samples are encoded as 219 blocks, which
// is 7008 samples, and 7 are dropped. A vector shorter than n is returned whole, so the comparison
// fails on size rather than reading past the end.
std::vector<int16_t> Head(const std::vector<int16_t>& v, size_t n) { return {v.begin(), v.begin() + std::min(n, v.size())}; }

// One parameter set. The feed is in bytes per server step, the step limit in samples, and an empty
// key means an unscrambled stream.
struct RoundTripCase {
  int channels;
  bool loop;
  const char* key;
  int32_t feed;
  int32_t stepLimit;
};

class VokDqdRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Whatever VOKENC writes, VOKDQD reproduces the encoder's own reconstruction exactly,
// for exactly the header's total samples.
TEST_P(VokDqdRoundTrip, ReproducesTheEncodersReconstruction) {
  const RoundTripCase& c = GetParam();
  qeltest::MessageLog log;
  Pcm pcm;
  for (int ch = 0; ch < c.channels; ++ch) pcm.push_back(Chord(7001, ch + 1));
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{.loop = c.loop, .loopStart = 300, .loopEnd = 6000, .key = c.key});
  auto d = DecodeWithVokdqd(e.stream, DecodeOptions{.key = c.key, .feedBytes = c.feed, .stepLimit = c.stepLimit});
  ASSERT_EQ(d.state, VOKDQD_STAT_END);
  EXPECT_EQ(d.kind, VOKB_KIND_VOK);
  EXPECT_EQ(d.channels, c.channels);
  EXPECT_EQ(d.rate, 44100u);
  EXPECT_EQ(d.bits, 16);  // what an output sample stands for
  // The encoder may put extra samples in front of a looped input, so the total and both loop
  // positions move by insertSamples. Without a loop the layout stays zero and the total is 7001.
  const uint32_t total = 7001 + e.layout.insertSamples;
  EXPECT_EQ(d.total, total);
  // The decoder stops at the total; the end record stays for whoever reads on.
  const uint32_t frames = (total + 31) / 32 * c.channels * 18;
  // The header takes its offset field plus 4 bytes, and each block takes 18 bytes per channel. For
  // the plain mono case that is 40 + 219 * 18 = 3982 bytes.
  EXPECT_EQ(d.consumed, qel::LoadBe16(&e.stream[2]) + 4u + frames);
  for (int ch = 0; ch < c.channels; ++ch) {
    EXPECT_EQ(d.out[ch], Head(e.recon[ch], total)) << ch;
  }
  // A mono stream writes the first output only; the second is not a copy of it.
  if (c.channels == 1) {
    EXPECT_TRUE(d.out[1].empty());
  }
  if (c.loop) {
    EXPECT_EQ(d.loopType, 1);
    EXPECT_EQ(d.loopStartSample, 300 + e.layout.insertSamples);
    EXPECT_EQ(d.loopStartByte, e.layout.loopStartByte);
    EXPECT_EQ(d.loopEndSample, 6000 + e.layout.insertSamples);
    EXPECT_EQ(d.loopEndByte, e.layout.loopEndByte);
  } else {
    EXPECT_EQ(d.loopType, 0);
  }
  // Without an information block in the header the getters give these neutral values: volume 0 and
  // pan -128.
  EXPECT_EQ(d.ainf, 0);
  EXPECT_EQ(d.volume, 0);
  EXPECT_EQ(d.pan0, -128);
  EXPECT_TRUE(log.texts().empty());
}

// The feed sizes are chosen to break up blocks. 37 bytes is one more than a stereo block of 36, so
// the cut moves by a byte each step; 5 bytes is less than a mono frame, which then needs several
// steps; 777 is not a multiple of 18. The step limit 100 is not a whole number of 32-sample
// blocks, while 64 is exactly two.
INSTANTIATE_TEST_SUITE_P(Cases, VokDqdRoundTrip,
                         ::testing::Values(RoundTripCase{1, false, "", 4096, 0x7FFFFFFF},
                                           RoundTripCase{2, false, "", 4096, 0x7FFFFFFF},
                                           RoundTripCase{1, true, "", 4096, 0x7FFFFFFF},
                                           RoundTripCase{2, true, "", 4096, 0x7FFFFFFF},
                                           RoundTripCase{1, false, "key one", 777, 0x7FFFFFFF},
                                           RoundTripCase{2, true, "key two", 4096, 0x7FFFFFFF},
                                           RoundTripCase{2, false, "abc", 37, 100},  // dribbled, small steps
                                           RoundTripCase{1, true, "", 5, 64}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& p) {
                           const auto& c = p.param;
                           // gtest needs unique names made of letters, digits and underscores. The
                           // index keeps them apart: cases 2 and 7 would otherwise both be called
                           // MonoLoop.
                           return std::string(c.channels == 1 ? "Mono" : "Stereo") + (c.loop ? "Loop" : "") +
                                  (c.key[0] != '\0' ? "Key" : "") + "_" + std::to_string(p.index);
                         });

// Scrambling changes only the scale word of a frame, not its 4-bit codes or the frame size. A
// wrong key therefore gives wrong samples but the same number of them, and neither an error nor a
// message.
TEST(VokDqd, ScrambledStreamWithoutTheKeyDecodesWithoutFailure) {
  qeltest::MessageLog log;
  Pcm pcm = {Chord(3000, 1), Chord(3000, 2)};
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{.key = "the key"});
  auto wrong = DecodeWithVokdqd(e.stream);
  EXPECT_EQ(wrong.state, VOKDQD_STAT_END);
  ASSERT_EQ(wrong.out[0].size(), 3000u);
  EXPECT_NE(wrong.out[0], Head(e.recon[0], 3000));
  auto other = DecodeWithVokdqd(e.stream, DecodeOptions{.key = "other key"});
  EXPECT_EQ(other.state, VOKDQD_STAT_END);
  EXPECT_NE(other.out[1], Head(e.recon[1], 3000));
  // the process-wide default stands in for a missing keycode
  VOKDQD_SetDefaultKeyString("the key");
  // The default is set before the helper calls VOKDQD_Init, so this also needs it to survive that
  // call. It is cleared right after, because it would otherwise apply to later tests that decode
  // without a key.
  auto viaDefault = DecodeWithVokdqd(e.stream);
  VOKDQD_SetDefaultKeyString(nullptr);
  EXPECT_EQ(viaDefault.out[0], Head(e.recon[0], 3000));
  EXPECT_TRUE(log.texts().empty());
}

// The stream begins with 0x80, so after an odd number of zeros that byte lands in the second half
// of a 16-bit pair: one zero gives the pair 00 80. With 2048 zeros and 1000 bytes per step the
// header arrives only in the third step, so skipping must carry on across server calls.
TEST(VokDqd, LeadingZeroBytesMustComeInPairs) {
  Pcm pcm = {Chord(500, 3)};
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{});
  for (int zeros : {0, 1, 2, 3, 4, 2048}) {
    qeltest::MessageLog log;
    std::vector<uint8_t> s(zeros, 0);
    s.insert(s.end(), e.stream.begin(), e.stream.end());
    auto d = DecodeWithVokdqd(s, DecodeOptions{.feedBytes = 1000});
    if (zeros % 2 == 0) {
      EXPECT_EQ(d.state, VOKDQD_STAT_END) << zeros;
      EXPECT_EQ(d.out[0], Head(e.recon[0], 500)) << zeros;
      EXPECT_TRUE(log.texts().empty()) << zeros;
    } else {
      EXPECT_EQ(d.state, VOKDQD_STAT_ERROR) << zeros;
      EXPECT_EQ(log.texts(), std::vector<std::string>{"E04102501 vokdqd_decode_prep: The data alignment is illegal."});
    }
  }
}

// A version 3 header has no history and is never scrambled, whatever its flags say.
TEST(VokDqd, Version3HeaderDecodesFromZeroHistoryUnscrambled) {
  // 640 samples are exactly 20 blocks, so the total and the frames end together.
  std::vector<int16_t> x = Chord(640, 4);
  x[0] = 0;  // the encoder's history is its first sample: zero, as version 3 assumes
  auto e = voktest::EncodeWithVokenc(Pcm{x}, EncodeParams{.rate = 22050});
  // Keeps the first 20 bytes of the version 4 header, which include rate and total. The offset
  // field becomes 20, so the frames are expected at 20 + 4 = 24.
  std::vector<uint8_t> v3(e.stream.begin(), e.stream.begin() + 0x14);
  qel::StoreBe16(&v3[2], 0x14 + 4 - 4);  // header of 24 bytes: fields, 4 bytes padding
  v3[0x12] = 3;
  v3[0x13] = 8;
  v3.insert(v3.end(), 4, 0);
  // Skips the whole 40-byte version 4 header, including the stored history, and appends the
  // unchanged frames and the end record. The flags and key given above would spoil the scales if
  // the decoder applied them.
  v3.insert(v3.end(), e.stream.begin() + 40, e.stream.end());
  auto d = DecodeWithVokdqd(v3, DecodeOptions{.key = "ignored"});
  EXPECT_EQ(d.state, VOKDQD_STAT_END);
  EXPECT_EQ(d.out[0], Head(e.recon[0], 640));
  EXPECT_EQ(d.rate, 22050u);
}

TEST(VokDqd, LoopCountOtherThanOneGivesNoLoopButDecodes) {
  Pcm pcm = {Chord(4000, 5), Chord(4000, 6)};
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{.loop = true, .loopStart = 64, .loopEnd = 3000});
  std::vector<uint8_t> s = e.stream;
  // In a stereo header the two history pairs end at 0x20, where the loop block begins, and its
  // count sits 2 bytes in. The loop start of 64 is two whole blocks; comparing with exactly 4000
  // samples relies on the encoder inserting nothing for it.
  qel::StoreBe16(&s[0x22], 2);
  auto d = DecodeWithVokdqd(s);
  EXPECT_EQ(d.state, VOKDQD_STAT_END);
  EXPECT_EQ(d.loopType, 0);
  EXPECT_EQ(d.loopStartByte, 0u);
  EXPECT_EQ(d.out[0], Head(e.recon[0], 4000));
  EXPECT_EQ(d.out[1], Head(e.recon[1], 4000));
}

TEST(VokDqd, MonoOutputSwitchMixesStereoIntoBothOutputs) {
  Pcm pcm = {Chord(1000, 7), Chord(1000, 8)};
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{});
  // The switch is process-wide, so it is set back straight after the decode, before any assertion
  // can leave the test.
  VOKDQD_SetMonoOutput(1);
  auto d = DecodeWithVokdqd(e.stream);
  VOKDQD_SetMonoOutput(0);
  ASSERT_EQ(d.out[0].size(), 1000u);
  EXPECT_EQ(d.out[0], d.out[1]);
  for (size_t i = 0; i < 1000; ++i) {
    // Integer arithmetic that truncates towards zero, then clamps: 20000 and 30000 give 50000 * 7
    // / 10 = 35000, stored as 32767, and a sum of -5 gives -3. The recon vectors are padded to
    // 1024 samples, so the index stays within them.
    int32_t mix = (e.recon[0][i] + e.recon[1][i]) * 7 / 10;
    ASSERT_EQ(d.out[0][i], std::clamp(mix, -32768, 32767)) << i;
  }
}

TEST(VokDqd, InformationBlockGivesVolumeAndPans) {
  DQRBF_Init();
  VOKENC_Init();
  uint8_t mem[2][4096 + 64];
  DqHandle in = DQRBF_Create(mem[0], 4096, 64), out = DQRBF_Create(mem[1], 4096, 64);
  VokEncHandle* enc = VOKENC_Create(1, &in, out);
  VOKENC_SetHeaderOffset(enc, static_cast<uint32_t>(VOKENC_CalcHeaderOffset(0, 36, 4, 4)));
  // Volume and pans must be set before the start, as the header is written from them. Two of the
  // values are negative, so a getter that lost the sign would be caught.
  VOKENC_SetAinf(enc, 1, nullptr, -60, 7, -3);
  VOKENC_SetTotalSamples(enc, 32);
  VOKENC_Start(enc);
  DqChunk c{};
  DQ_TakeChunk(in, DQ_LANE_FREE, 64, &c);
  // 64 bytes of value 1 are 32 samples of 257, one full block and exactly the total, so a single
  // server call is enough to produce the stream.
  std::memset(c.data, 1, 64);
  DQ_PassChunk(in, DQ_LANE_DATA, &c);
  VOKENC_ExecServer();
  std::vector<uint8_t> s(DQ_LaneBytes(out, DQ_LANE_DATA));
  // The output ring is fresh and larger than the stream, so the data has not wrapped and one chunk
  // covers all of it. The bytes are copied out before the rings are destroyed.
  DQ_TakeChunk(out, DQ_LANE_DATA, static_cast<int32_t>(s.size()), &c);
  std::memcpy(s.data(), c.data, s.size());
  VOKENC_Destroy(enc);
  DQ_Destroy(in);
  DQ_Destroy(out);
  VOKENC_Finish();
  DQRBF_Finish();
  auto d = DecodeWithVokdqd(s);
  EXPECT_EQ(d.state, VOKDQD_STAT_END);
  EXPECT_EQ(d.ainf, 1);
  EXPECT_EQ(d.volume, -60);
  EXPECT_EQ(d.pan0, 7);
  EXPECT_EQ(d.pan1, -3);
}

// ---- PCM kinds

std::vector<uint8_t> Wav(int channels, int bits, const std::vector<uint8_t>& data, uint16_t tag = 1) {
  // Canonical 44-byte header with the format at 16 to 35 and the data size at 40; tests patch the
  // rate at 24 and the size at 40, so this layout must stay. Bytes 28 to 31, the byte rate, are
  // left zero. The block size at 32 counts fewer than 8 bits as 8, so 4-bit mono gives 1.
  std::vector<uint8_t> w(44);
  std::memcpy(&w[0], "RIFF", 4);
  qel::StoreLe32(&w[4], static_cast<uint32_t>(36 + data.size()));
  std::memcpy(&w[8], "WAVEfmt ", 8);
  qel::StoreLe32(&w[16], 16);
  qel::StoreLe16(&w[20], tag);
  qel::StoreLe16(&w[22], static_cast<uint16_t>(channels));
  qel::StoreLe32(&w[24], 11025);
  qel::StoreLe16(&w[32], static_cast<uint16_t>(channels * std::max(bits, 8) / 8));
  qel::StoreLe16(&w[34], static_cast<uint16_t>(bits));
  std::memcpy(&w[36], "data", 4);
  qel::StoreLe32(&w[40], static_cast<uint32_t>(data.size()));
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

TEST(VokDqdPcm, WavKinds) {
  // 16-bit stereo after an unknown chunk with an odd size (pad byte)
  std::vector<uint8_t> w = Wav(2, 16, {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F});
  std::vector<uint8_t> junk = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 1, 2, 3, 0};
  // Placed between the format and data chunks. Its size says 3, but 4 bytes follow, since RIFF
  // chunks are padded to an even length; a reader that ignored the pad would look for the data
  // chunk one byte early.
  w.insert(w.begin() + 36, junk.begin(), junk.end());
  auto d = DecodeWithVokdqd(w);
  EXPECT_EQ(d.state, VOKDQD_STAT_END);
  EXPECT_EQ(d.kind, VOKB_KIND_WAV);
  EXPECT_EQ(d.rate, 11025u);
  EXPECT_EQ(d.bits, 16);
  EXPECT_EQ(d.out[0], (std::vector<int16_t>{1, -32768}));
  EXPECT_EQ(d.out[1], (std::vector<int16_t>{-1, 32767}));

  // 8-bit WAV samples are unsigned around 128 and scaled by 256: 0 gives -32768, 128 gives 0 and
  // 255 gives 127 * 256 = 32512.
  auto d8 = DecodeWithVokdqd(Wav(1, 8, {0, 128, 255}));
  EXPECT_EQ(d8.bits, 8);
  EXPECT_EQ(d8.out[0], (std::vector<int16_t>{-32768, 0, 127 * 256}));

  // A file marked 4-bit is read here as 16-bit little-endian words, so four bytes are two samples:
  // 34 12 is 0x1234 and 00 80 is -32768.
  auto d4 = DecodeWithVokdqd(Wav(1, 4, {0x34, 0x12, 0x00, 0x80}));
  EXPECT_EQ(d4.bits, 4);
  EXPECT_EQ(d4.total, 2u);
  EXPECT_EQ(d4.out[0], (std::vector<int16_t>{0x1234, -32768}));

  qeltest::MessageLog log;
  auto bad = DecodeWithVokdqd(Wav(1, 16, {0, 0}, 3));  // float data
  EXPECT_EQ(bad.state, VOKDQD_STAT_ERROR);
  EXPECT_EQ(log.texts(), std::vector<std::string>{kUnknownFormat});
}

TEST(VokDqdPcm, ContinuousPlaybackBeyondTheTotalOnlyFor16BitWav) {
  // the data chunk says 1 frame, two more follow
  std::vector<uint8_t> w = Wav(1, 16, {1, 0, 2, 0, 3, 0});
  qel::StoreLe32(&w[40], 2);
  // The declared size of 2 bytes is one sample, so normal playback stops after it. In continuous
  // mode the decoder goes on until the input is over and returns all three.
  auto plain = DecodeWithVokdqd(w);
  EXPECT_EQ(plain.out[0], (std::vector<int16_t>{1}));
  auto cont = DecodeWithVokdqd(w, DecodeOptions{.setup = [](VokDecHandle* h) { VOKDQD_SetContinuous(h, 1); }});
  EXPECT_EQ(cont.state, VOKDQD_STAT_END);
  EXPECT_EQ(cont.out[0], (std::vector<int16_t>{1, 2, 3}));
  qeltest::MessageLog log;
  std::vector<uint8_t> w8 = Wav(1, 8, {10, 20, 30});
  qel::StoreLe32(&w8[40], 1);
  auto cont8 = DecodeWithVokdqd(w8, DecodeOptions{.setup = [](VokDecHandle* h) { VOKDQD_SetContinuous(h, 1); }});
  EXPECT_EQ(cont8.state, VOKDQD_STAT_ERROR);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"E07021901 vokdqd_decexec_start: 8 or 4bit WAV file can't playback continuously."});
}

std::vector<uint8_t> Aiff(int channels, int bits, uint32_t frames, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> a = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18};
  // The COMM body starts at byte 20 of the file, giving channels at 20, frames at 22, bits at 26
  // and the rate at 28. The header tests patch these offsets directly.
  std::vector<uint8_t> comm(18);
  qel::StoreBe16(&comm[0], static_cast<uint16_t>(channels));
  qel::StoreBe32(&comm[2], frames);
  qel::StoreBe16(&comm[6], static_cast<uint16_t>(bits));
  // 44100 as an 80-bit extended float: 0x400E is 16383 + 15, and the mantissa starts with 0xAC44,
  // which is 44100 with its top bit worth 2^15.
  const uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  std::memcpy(&comm[8], rate44100, 10);
  a.insert(a.end(), comm.begin(), comm.end());
  // The sound chunk's offset field is 4, so the four bytes of 9 lie before the first sample and
  // must be skipped. They count towards the chunk size, hence 12 + data: offset, block size and
  // filler.
  std::vector<uint8_t> ssnd = {'S', 'S', 'N', 'D', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 9, 9, 9, 9};
  qel::StoreBe32(&ssnd[4], static_cast<uint32_t>(12 + data.size()));
  a.insert(a.end(), ssnd.begin(), ssnd.end());
  a.insert(a.end(), data.begin(), data.end());
  // The FORM size leaves out its own 8-byte chunk header and is known only once all chunks are
  // appended.
  qel::StoreBe32(&a[4], static_cast<uint32_t>(a.size() - 8));
  return a;
}

TEST(VokDqdPcm, AiffAuAndSpsd) {
  auto a16 = DecodeWithVokdqd(Aiff(2, 16, 1, {0x12, 0x34, 0x80, 0x00}));
  EXPECT_EQ(a16.kind, VOKB_KIND_AIFF);
  EXPECT_EQ(a16.rate, 44100u);
  EXPECT_EQ(a16.out[0], (std::vector<int16_t>{0x1234}));
  EXPECT_EQ(a16.out[1], (std::vector<int16_t>{-32768}));
  auto a8 = DecodeWithVokdqd(Aiff(1, 8, 2, {0x80, 0x7F}));
  EXPECT_EQ(a8.out[0], (std::vector<int16_t>{-32768, 127 * 256}));

  // The data offset is 28, not the minimal 24, so four extra header bytes have to be skipped.
  // Multi-byte fields and 16-bit samples are big-endian.
  auto au = [](uint32_t encoding, uint32_t channels, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> s(28);
    std::memcpy(&s[0], ".snd", 4);
    qel::StoreBe32(&s[4], 28);
    qel::StoreBe32(&s[8], static_cast<uint32_t>(data.size()));
    qel::StoreBe32(&s[12], encoding);
    qel::StoreBe32(&s[16], 8000);
    qel::StoreBe32(&s[20], channels);
    s.insert(s.end(), data.begin(), data.end());
    return s;
  };
  auto mu = DecodeWithVokdqd(au(1, 1, {0x00, 0x80, 0xFF, 0x7F, 0x8F}));
  EXPECT_EQ(mu.kind, VOKB_KIND_AU);
  EXPECT_EQ(mu.rate, 8000u);
  // Mu-law codes are stored inverted: 0x8F becomes 0x70, with segment 7 and step 0, so (0x84 << 7)
  // - 0x84 = 16896 - 132 = 16764. 0xFF and 0x7F are the two zeros.
  EXPECT_EQ(mu.out[0], (std::vector<int16_t>{-32124, 32124, 0, 0, 16764}));
  auto lin8 = DecodeWithVokdqd(au(2, 1, {0x80, 0x01}));
  EXPECT_EQ(lin8.out[0], (std::vector<int16_t>{-32768, 256}));
  auto lin16 = DecodeWithVokdqd(au(3, 2, {0x01, 0x02, 0xFF, 0xFE}));
  EXPECT_EQ(lin16.out[0], (std::vector<int16_t>{0x0102}));
  EXPECT_EQ(lin16.out[1], (std::vector<int16_t>{-2}));
  qeltest::MessageLog log;
  auto f32 = DecodeWithVokdqd(au(6, 1, {0, 0, 0, 0}));  // 32-bit float: refused
  EXPECT_EQ(f32.state, VOKDQD_STAT_ERROR);
  EXPECT_EQ(log.texts(), std::vector<std::string>{kUnknownFormat});

  std::vector<uint8_t> spsd(64);
  std::memcpy(&spsd[0], "SPSD", 4);
  spsd[7] = 4;  // 64-byte header
  spsd[9] = 0;  // mono
  qel::StoreLe32(&spsd[12], 4);
  qel::StoreLe32(&spsd[42], 22050);
  spsd.insert(spsd.end(), {0x34, 0x12, 0xFF, 0xFF});
  auto sp = DecodeWithVokdqd(spsd);
  EXPECT_EQ(sp.kind, VOKB_KIND_SPSD);
  EXPECT_EQ(sp.rate, 22050u);
  EXPECT_EQ(sp.out[0], (std::vector<int16_t>{0x1234, -1}));
}

TEST(VokDqdPcm, MulawTableFollowsTheG711Formula) {
  // every code against the expansion formula, and the table's known corner values
  for (int code = 0; code < 256; ++code) {
    // After inverting, bit 7 is the sign, bits 4 to 6 the shift and the low four bits the step.
    // Code 0x7E becomes 0x81: (8 + 132) - 132 = 8, negated by the sign bit to -8.
    int u = ~code & 0xFF;
    int magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
    ASSERT_EQ(VOKB_MulawToLinear(static_cast<uint8_t>(code)), (u & 0x80) ? -magnitude : magnitude) << code;
  }
  EXPECT_EQ(VOKB_MulawToLinear(0x00), -32124);
  EXPECT_EQ(VOKB_MulawToLinear(0x7E), -8);
  EXPECT_EQ(VOKB_MulawToLinear(0xFE), 8);
}

TEST(VokDqd, UnknownStreamsAndHeaderlessData) {
  qeltest::MessageLog log;
  std::vector<uint8_t> junk(100, 0x55);
  auto d = DecodeWithVokdqd(junk);
  EXPECT_EQ(d.state, VOKDQD_STAT_ERROR);
  EXPECT_EQ(log.texts(), std::vector<std::string>{kUnknownFormat});
  log.clear();
  // a truncated header with the input over is refused instead of waited for
  auto cut = DecodeWithVokdqd(std::vector<uint8_t>{0x80, 0x00, 0x00, 0x24, 3, 18, 4, 1, 0, 0});
  EXPECT_EQ(cut.state, VOKDQD_STAT_ERROR);
  EXPECT_EQ(log.texts(), std::vector<std::string>{kUnknownFormat});
  log.clear();
  // With a default kind set, data without a known header is played as 16-bit stereo at 48000 Hz,
  // so the eight bytes are two frames, (1, 2) and (3, 4).
  auto raw = DecodeWithVokdqd(std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0}, DecodeOptions{.setup = [](VokDecHandle* h) {
                                                     VOKDQD_SetDefaultKind(h, VOKB_KIND_WAV);
                                                   }});
  EXPECT_EQ(raw.state, VOKDQD_STAT_END);
  EXPECT_EQ(raw.rate, 48000u);
  EXPECT_EQ(raw.out[0], (std::vector<int16_t>{1, 3}));
  EXPECT_EQ(raw.out[1], (std::vector<int16_t>{2, 4}));
  EXPECT_TRUE(log.texts().empty());
}

// ---- playback features: end record, trap, loop state, counters

struct Rig {
  // The rings are big enough to take a test's whole stream at once and to hold its output
  // undrained. The destructor body destroys the handles before these vectors are freed, so ring
  // memory outlives its users.
  std::vector<uint8_t> inMem = std::vector<uint8_t>(65536 + 64);
  std::vector<uint8_t> outMem[2] = {std::vector<uint8_t>(65536 + 64), std::vector<uint8_t>(65536 + 64)};
  DqHandle in, outs[2];
  VokDecHandle* h;
  explicit Rig(int outputs = 2) {
    DQRBF_Init();
    VOKDQD_Init();
    in = DQRBF_Create(inMem.data(), 65536, 64);
    outs[0] = DQRBF_Create(outMem[0].data(), 65536, 64);
    outs[1] = DQRBF_Create(outMem[1].data(), 65536, 64);
    h = VOKDQD_Create(in, outputs, outs);
  }
  ~Rig() {
    VOKDQD_Destroy(h);
    for (DqHandle x : {in, outs[0], outs[1]}) DQ_Destroy(x);
    VOKDQD_Finish();
    DQRBF_Finish();
  }
  // Loops because a take may stop at the ring end. The assertion catches an overfull ring, which
  // would otherwise spin forever; it leaves only this function, so the calling test goes on.
  void Feed(const uint8_t* p, size_t n) {
    while (n > 0) {
      DqChunk c{};
      DQ_TakeChunk(in, DQ_LANE_FREE, static_cast<int32_t>(n), &c);
      ASSERT_GT(c.len, 0);
      std::memcpy(c.data, p, c.len);
      p += c.len;
      n -= c.len;
      DQ_PassChunk(in, DQ_LANE_DATA, &c);
    }
  }
  std::vector<int16_t> Drain(int ch) {
    std::vector<int16_t> v;
    while (DQ_LaneBytes(outs[ch], DQ_LANE_DATA) > 0) {
      DqChunk c{};
      DQ_TakeChunk(outs[ch], DQ_LANE_DATA, 1 << 20, &c);
      auto* s = reinterpret_cast<int16_t*>(c.data);
      v.insert(v.end(), s, s + c.len / 2);
      DQ_PassChunk(outs[ch], DQ_LANE_FREE, &c);
    }
    return v;
  }
};

// The way playback loops a stream: at the loop start the state is saved; at the loop end
// the input goes back to the loop start byte and the state is restored. The second pass
// must equal the first.
TEST(VokDqdLoop, TrapSaveAndRestoreRepeatTheLoopExactly) {
  // An even multiplier drives the key state to a fixed point within eight frames, after
  // which a missing restore of it would go unseen; with an odd one it keeps moving.
  const char* keyText = "loop key 2";
  ASSERT_EQ(WUP_MakeKey(keyText, static_cast<int32_t>(std::strlen(keyText))).mul % 2, 1);
  Pcm pcm = {Chord(6000, 1), Chord(6000, 2)};
  // Neither loop point is a multiple of 32 (31 * 32 = 992). The positions used below are therefore
  // read from the header, where inserted samples are included.
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{.loop = true, .loopStart = 1000, .loopEnd = 4000, .key = keyText});
  Rig r;
  VOKDQD_SetKeyString(r.h, keyText);
  VOKDQD_Start(r.h);
  r.Feed(e.stream.data(), e.stream.size());
  VOKDQD_ExecServer();  // header
  ASSERT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_DECODE);
  const uint32_t start = VOKDQD_GetLoopStartSample(r.h), end = VOKDQD_GetLoopEndSample(r.h);
  const uint32_t startByte = VOKDQD_GetLoopStartByte(r.h);
  struct Ctx {
    Rig* rig;
    const std::vector<uint8_t>* stream;
    uint32_t start, end, startByte;
    int loops = 0;
  } ctx{&r, &e.stream, start, end, startByte};
  // Static so that the lambda can name itself to set the next trap without capturing anything; a
  // capture would stop it converting to a plain function pointer.
  static VokDqdTrapFunc loopEnd = [](void* obj, VokDecHandle* h) {
    auto* c = static_cast<Ctx*>(obj);
    if (++c->loops == 2) return;  // let it play out
    // State and input position must go back together: predictor history and key state belong to
    // the frame at startByte. The decoded count is rewound too, since decoding stops at the
    // header's total and would otherwise cut the second pass short. The ring is cleared before
    // feeding because it still holds the bytes after the loop end.
    VOKDQD_RestoreLoopState(h);
    VOKDQD_SetDecodedSamples(h, c->start);
    VOKDQD_SetConsumedBytes(h, c->startByte);
    DQ_Clear(c->rig->in);
    c->rig->Feed(c->stream->data() + c->startByte, c->stream->size() - c->startByte);
    VOKDQD_SetTrap(h, static_cast<int32_t>(c->end - c->start), loopEnd, c);
  };
  VokDqdTrapFunc loopStart = [](void* obj, VokDecHandle* h) {
    auto* c = static_cast<Ctx*>(obj);
    VOKDQD_SaveLoopState(h);
    EXPECT_EQ(VOKDQD_GetConsumedBytes(h), c->startByte);
    VOKDQD_SetTrap(h, static_cast<int32_t>(c->end - c->start), loopEnd, c);
  };
  // Set after the header step and before any sample is decoded, so the distance counts from sample
  // 0. Later traps count from where they are set, hence end - start.
  VOKDQD_SetTrap(r.h, static_cast<int32_t>(start), loopStart, &ctx);
  VOKDQD_SetStepLimit(r.h, 512);
  for (int i = 0; i < 1000 && VOKDQD_GetStat(r.h) == VOKDQD_STAT_DECODE; ++i) VOKDQD_ExecServer();
  EXPECT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_END);
  EXPECT_EQ(ctx.loops, 2);
  // First pass to the end of the block holding the loop end, then the loop again from
  // its start, then on to the end of the stream.
  const uint32_t endBlock = (end + 31) / 32 * 32;
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<int16_t> got = r.Drain(ch);
    // The trap at the loop end acts only between blocks, so the first pass also plays the rest of
    // that block: an end of 4024 would mean 4032 samples. The jump then continues at start, and
    // the tail runs to the total, which includes the inserted samples.
    std::vector<int16_t> want = Head(e.recon[ch], endBlock);
    want.insert(want.end(), e.recon[ch].begin() + start, e.recon[ch].begin() + 6000 + e.layout.insertSamples);
    EXPECT_EQ(got, want) << ch;
  }
}

TEST(VokDqd, EndRecordEndsTheStreamAndContinuousModeEatsItsPadding) {
  Pcm pcm = {Chord(100, 1)};
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{});
  std::vector<uint8_t> s = e.stream;
  // 100 samples give four blocks, 128 samples, and the total of 1000 is never reached. Only the
  // end record can stop the decoder, so the padding of the last block is played and counted too.
  qel::StoreBe32(&s[0x0C], 1000);  // the header promises more than the frames hold
  s.insert(s.end(), 6, 0);         // padding after the end record
  s.insert(s.end(), {0x80, 0x00});  // and the start of another stream
  for (int continuous : {0, 1}) {
    Rig r(1);
    VOKDQD_SetContinuous(r.h, continuous);
    VOKDQD_Start(r.h);
    r.Feed(s.data(), s.size());
    for (int i = 0; i < 5; ++i) VOKDQD_ExecServer();
    EXPECT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_END);
    EXPECT_EQ(VOKDQD_GetDecodedSamples(r.h), 128u);  // four whole blocks
    // Behind the end record lie 6 zeros and the 2 bytes of a next stream. Normal mode leaves all 8
    // in the ring; continuous mode consumes the zeros and leaves the 2, ready for whoever reads
    // on.
    EXPECT_EQ(DQ_LaneBytes(r.in, DQ_LANE_DATA), continuous ? 2 : 8);
    EXPECT_EQ(VOKDQD_GetConsumedBytes(r.h), e.stream.size() + (continuous ? 6 : 0));
  }
}

// With the input over, nothing may wait for bytes that cannot come: a block cut short,
// or a marker word inside a block, ends the stream after the whole blocks before it.
TEST(VokDqd, CutOrBrokenBlocksEndTheStream) {
  Pcm pcm = {Chord(320, 1), Chord(320, 2)};
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{});
  // A stereo block is 36 bytes, so this keeps the header, three blocks, channel 0's frame of the
  // fourth and 2 bytes of channel 1's. The incomplete block must yield nothing: 3 * 32 = 96
  // samples.
  std::vector<uint8_t> cut(e.stream.begin(), e.stream.begin() + 40 + 3 * 36 + 20);
  auto d = DecodeWithVokdqd(cut);
  EXPECT_EQ(d.state, VOKDQD_STAT_END);
  EXPECT_EQ(d.out[0], Head(e.recon[0], 96));
  std::vector<uint8_t> broken = e.stream;
  // Sets bit 15 of the scale word, which marks the end of the frames. The input is not declared
  // over here, so the marker alone has to end the stream, after 64 samples.
  broken[40 + 2 * 36 + 18] = 0x80;  // channel 1's frame of the third block
  d = DecodeWithVokdqd(broken, DecodeOptions{.endInput = false});
  EXPECT_EQ(d.state, VOKDQD_STAT_END);
  EXPECT_EQ(d.out[1], Head(e.recon[1], 64));
}

TEST(VokDqd, StepLimitSilenceDiscardAndCallbacks) {
  Pcm pcm = {Chord(1000, 9)};
  auto e = voktest::EncodeWithVokenc(pcm, EncodeParams{});
  Rig r(1);
  struct Seen {
    int headers = 0;
    int32_t kind = -1;
    uint32_t total = 0;
    std::vector<int16_t> tapped;
  } seen;
  VOKDQD_SetHeaderCallback(
      r.h,
      [](void* obj, int32_t kind, int32_t, uint32_t, uint32_t total) {
        auto* s = static_cast<Seen*>(obj);
        ++s->headers;
        s->kind = kind;
        s->total = total;
      },
      &seen);
  VOKDQD_SetOutputCallback(
      r.h,
      [](void* obj, int32_t ch, const int16_t* p, int32_t bytes) {
        EXPECT_EQ(ch, 0);
        auto* s = static_cast<Seen*>(obj);
        s->tapped.insert(s->tapped.end(), p, p + bytes / 2);
      },
      &seen);
  VOKDQD_SetStepLimit(r.h, 100);  // whole blocks: 128 samples per step
  VOKDQD_Start(r.h);
  r.Feed(e.stream.data(), e.stream.size());
  VOKDQD_ExecServer();
  EXPECT_EQ(seen.headers, 1);
  EXPECT_EQ(seen.kind, VOKB_KIND_VOK);
  EXPECT_EQ(seen.total, 1000u);
  // Set between the header step and the first decoding step. Ten zeros come first, then the
  // decoded sound without its first 5 samples, 1005 samples in all. The counters checked below
  // ignore both and show the 128 samples decoded.
  VOKDQD_SetSilenceInsert(r.h, 10);
  VOKDQD_SetDiscardSamples(r.h, 5);
  VOKDQD_ExecServer();
  EXPECT_EQ(VOKDQD_GetDecodedSamples(r.h), 128u);
  uint32_t trapSamples = 1;
  VOKDQD_GetTrapCounters(r.h, &trapSamples, nullptr);
  EXPECT_EQ(trapSamples, 128u);  // no trap set since the start: counts from the start
  for (int i = 0; i < 20; ++i) VOKDQD_ExecServer();
  EXPECT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_END);
  std::vector<int16_t> want(10, 0);
  want.insert(want.end(), e.recon[0].begin() + 5, e.recon[0].begin() + 1000);
  // The tap must see exactly what went to the ring, inserted silence included and discarded
  // samples left out.
  EXPECT_EQ(r.Drain(0), want);
  EXPECT_EQ(seen.tapped, want);
}

// A stand-in VEM decoder behind the attach point: it produces 96-sample granules into
// the first output after dropping the first 480, and ends at the header's total.
struct FakeVem {
  // The tests initialise by position with the input and output ring, so these two must stay the
  // first members.
  DqHandle in, out;
  // The stat values are 0 stopped, 1 waiting for the header, 2 decoding and 3 ended. decoded
  // counts all samples including the dropped ones, produced only those written out.
  int32_t stat = 0, produced = 0, decoded = 0, bytes = 0, total = 0;
  uint16_t key[4] = {};
  VokDqdOutFunc cb = nullptr;
  void* cbObj = nullptr;
  static FakeVem* Of(void* v) { return static_cast<FakeVem*>(v); }
  static const VokDqdVemOps kOps;
};
// The entries match the members of VokDqdVemOps by position, so a change of order there has to be
// followed here.
const VokDqdVemOps FakeVem::kOps = {
    [](void* v) {
      FakeVem* f = Of(v);
      f->stat = 1;
      f->produced = f->decoded = f->bytes = 0;
    },
    [](void* v) { Of(v)->stat = 0; },
    [](void* v) {
      FakeVem* f = Of(v);
      // The first call takes the 36 header bytes off the input itself, which works only if the
      // engine has left them in the ring. It produces no samples.
      if (f->stat == 1) {
        uint8_t hdr[36];
        DqChunk c{};
        DQ_TakeChunk(f->in, DQ_LANE_DATA, 36, &c);
        std::memcpy(hdr, c.data, 36);
        DQ_PassChunk(f->in, DQ_LANE_FREE, &c);
        f->total = static_cast<int32_t>(qel::LoadBe32(hdr + 12));
        f->bytes = 36;
        f->stat = 2;
        return;
      }
      if (f->stat != 2) return;
      int16_t g[96];
      for (int i = 0; i < 96; ++i) g[i] = static_cast<int16_t>(f->decoded + i);
      // The first five granules (5 * 96 = 480) are dropped and the last one is cut. For a total of
      // 1000, ten full granules give 960 samples and the eleventh keeps 40.
      int keep = f->decoded < 480 ? 0 : std::min(96, f->total - f->produced);
      f->decoded += 96;
      f->bytes += 10;
      if (keep > 0) {
        DqChunk c{};
        DQ_TakeChunk(f->out, DQ_LANE_FREE, keep * 2, &c);
        std::memcpy(c.data, g, keep * 2);
        DQ_PassChunk(f->out, DQ_LANE_DATA, &c);
        if (f->cb) f->cb(f->cbObj, 0, g, keep * 2);
        f->produced += keep;
      }
      if (f->produced >= f->total) f->stat = 3;
    },
    [](void* v) { return Of(v)->stat; },
    [](void* v) { return Of(v)->produced; },
    [](void* v) { return Of(v)->bytes; },
    [](void* v, const uint16_t k[4]) { std::memcpy(Of(v)->key, k, sizeof Of(v)->key); },
    [](void* v, VokDqdOutFunc f, void* o) {
      Of(v)->cb = f;
      Of(v)->cbObj = o;
    },
};

// A VEM header of 1000 mono samples at 24000 Hz (version 6), then 64 bytes of zeros.
std::vector<uint8_t> SmallVemHeader() {
  std::vector<uint8_t> vem(36 + 64, 0);
  vem[0] = 0x80;
  // As in VOK headers, the data starts 4 bytes after the offset value, so 32 means a header of 36
  // bytes.
  qel::StoreBe16(&vem[2], 32);
  vem[4] = 0x11;
  vem[7] = 1;
  qel::StoreBe32(&vem[8], 24000);
  qel::StoreBe32(&vem[12], 1000);
  vem[0x12] = 6;
  return vem;
}

TEST(VokDqdVem, AttachedDecoderPlaysEveryTotalSample) {
  std::vector<uint8_t> vem = SmallVemHeader();
  vem[0x13] = 8;
  {
    // Without an attached decoder the VEM header is recognised but refused, and two messages
    // appear in order: the specific one, then the general one. The inner scope ends this Rig
    // before the next one is built.
    qeltest::MessageLog log;
    Rig r(1);
    VOKDQD_Start(r.h);
    r.Feed(vem.data(), vem.size());
    VOKDQD_ExecServer();
    EXPECT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_ERROR);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"E1060101 VOKB_DecodeHeaderVok: can't play VEM data by this handle",
                                                     kUnknownFormat}));
  }
  Rig r(1);
  FakeVem fake{r.in, r.outs[0]};
  VOKDQD_AttachVem(r.h, &FakeVem::kOps, &fake);
  VOKDQD_SetKeyString(r.h, "vem key");
  int tapped = 0;
  VOKDQD_SetOutputCallback(
      r.h, [](void* obj, int32_t, const int16_t*, int32_t bytes) { *static_cast<int*>(obj) += bytes / 2; }, &tapped);
  VOKDQD_Start(r.h);
  r.Feed(vem.data(), vem.size());
  VOKDQD_ExecServer();
  EXPECT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_DECODE);
  EXPECT_EQ(VOKDQD_GetKind(r.h), VOKB_KIND_VEM);
  EXPECT_EQ(VOKDQD_GetSamplesPerBlock(r.h), 96);
  EXPECT_EQ(DQ_LaneBytes(r.in, DQ_LANE_DATA), static_cast<int32_t>(vem.size()));  // header left for the VEM decoder
  VokKey k = WUP_MakeKey("vem key", 7);
  // The key goes to the attached decoder as four words: a zero, then start, multiplier and
  // increment.
  EXPECT_EQ(fake.key[0], 0);
  EXPECT_EQ(fake.key[1], k.start);
  EXPECT_EQ(fake.key[2], k.mul);
  EXPECT_EQ(fake.key[3], k.inc);
  for (int i = 0; i < 50 && VOKDQD_GetStat(r.h) == VOKDQD_STAT_DECODE; ++i) VOKDQD_ExecServer();
  EXPECT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_END);
  EXPECT_EQ(VOKDQD_GetDecodedSamples(r.h), 1000u);
  EXPECT_EQ(r.Drain(0).size(), 1000u);
  // The samples are written by the attached decoder, yet the tap set on the VOKDQD handle still
  // gets each of them once.
  EXPECT_EQ(tapped, 1000);
}

// ---- headers the engine cannot play

// The 80-bit extended float of a positive value, as AIFF stores its rate.
std::vector<uint8_t> Extended(double value) {
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent, fraction in [0.5, 1)
  std::vector<uint8_t> out(10);
  // frexp gives a fraction of at least 0.5 where the format wants a leading 1, so the exponent is
  // one lower: 44100 is 0.67 * 2^16 and is stored as 16383 + 15. Scaling the fraction by 2^64 fits
  // the mantissa and sets its top bit. Only positive values work, as no sign is written.
  qel::StoreBe16(&out[0], static_cast<uint16_t>(16383 + exponent - 1));
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
  qel::StoreBe32(&out[2], static_cast<uint32_t>(mantissa >> 32));
  qel::StoreBe32(&out[6], static_cast<uint32_t>(mantissa));
  return out;
}

// Each header fault is refused with the unknown-format message and the error state before
// a sample is decoded; the edges that are valid (a single frame, the limits of the rate,
// a loop as the encoder lays it out) decode to their end.
TEST(VokDqdHeaders, RefusesWhatTheEngineCannotPlay) {
  const Pcm pcm = {Chord(2000, 1), Chord(2000, 2)};
  const std::vector<uint8_t> plain = voktest::EncodeWithVokenc(pcm, EncodeParams{.rate = 22050}).stream;
  const EncodeParams loop{.rate = 22050, .loop = true, .loopStart = 300, .loopEnd = 1500};
  const std::vector<uint8_t> looped = voktest::EncodeWithVokenc(pcm, loop).stream;
  constexpr size_t kLoop = 0x20;  // the loop block of a version 4 stereo header
  std::vector<uint8_t> vem = SmallVemHeader();
  const std::vector<uint8_t> wav = Wav(1, 16, std::vector<uint8_t>(200, 7));  // 100 frames at 11025 Hz
  const std::vector<uint8_t> aiff = Aiff(1, 16, 100, std::vector<uint8_t>(200, 7));
  constexpr size_t kAiffRate = 28;

  using Patch = std::function<void(std::vector<uint8_t>&)>;
  const auto be32 = [](size_t at, uint32_t v) -> Patch {
    return [=](std::vector<uint8_t>& b) { qel::StoreBe32(&b[at], v); };
  };
  const auto le32 = [](size_t at, uint32_t v) -> Patch {
    return [=](std::vector<uint8_t>& b) { qel::StoreLe32(&b[at], v); };
  };
  const auto put = [](size_t at, std::vector<uint8_t> v) -> Patch {
    return [=](std::vector<uint8_t>& b) { std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at)); };
  };
  // Writes the header value found at from, plus delta, into a field of the loop block: 8 and 16
  // are the start and end samples, 12 and 20 the start and end bytes. A delta of 36 is one stereo
  // block, so loopField(20, -36, kLoop + 12) puts the end one block before the start.
  const auto loopField = [](size_t field, int64_t delta, size_t from) -> Patch {
    return [=](std::vector<uint8_t>& b) {
      qel::StoreBe32(&b[kLoop + field], static_cast<uint32_t>(qel::LoadBe32(&b[from]) + delta));
    };
  };
  const uint32_t loopEndByte = qel::LoadBe32(&looped[kLoop + 20]);
  struct Row {
    const char* what;
    std::vector<uint8_t> from;
    Patch patch;
    bool refused;
    int64_t streamBytes = -1;  // told to the decoder before the start
    size_t keep = SIZE_MAX;    // the stream cut to this many bytes
  };
  const std::vector<Row> rows = {
      {"vok rate 0", plain, be32(8, 0), true},
      {"vok rate 99", plain, be32(8, 99), true},
      {"vok rate 200001", plain, be32(8, 200001), true},
      {"vok rate 2^31", plain, be32(8, 0x80000000u), true},
      {"vok no channel", plain, put(7, {0}), true},
      {"vok encoding type 0", plain, put(4, {0}), true},
      {"vok encoding type 1", plain, put(4, {1}), true},
      {"vok total 0", plain, be32(12, 0), true},
      {"loop end byte 0", looped, be32(kLoop + 20, 0), true},
      {"loop end byte inside the header", looped, be32(kLoop + 20, 40), true},
      {"loop start byte inside the header", looped, be32(kLoop + 12, 40), true},
      {"loop end byte before the start byte", looped, loopField(20, -36, kLoop + 12), true},
      {"loop end byte a block away from its sample", looped, loopField(20, 36, kLoop + 20), true},
      {"loop start byte a block away from its sample", looped, loopField(12, 36, kLoop + 12), true},
      {"loop end sample past the total", looped, loopField(16, 1, 12), true},
      {"loop of no sample", looped, loopField(16, 0, kLoop + 8), true},
      {"loop end byte past the stream", looped, nullptr, true, loopEndByte - 1, loopEndByte - 1},
      {"vem two channels", vem, put(7, {2}), true},
      {"vem no channel", vem, put(7, {0}), true},
      {"vem rate 0", vem, be32(8, 0), true},
      {"vem rate 300000", vem, be32(8, 300000), true},
      {"vem total 0", vem, be32(12, 0), true},
      {"vem header too short", vem, [](std::vector<uint8_t>& b) { qel::StoreBe16(&b[2], 20); }, true},
      {"wav rate 0", wav, le32(24, 0), true},
      {"wav rate 99", wav, le32(24, 99), true},
      {"wav rate 200001", wav, le32(24, 200001), true},
      {"wav rate 2^31", wav, le32(24, 0x80000000u), true},
      {"wav data chunk empty", wav, le32(40, 0), true, -1, 44},
      {"aiff rate 0", aiff, put(kAiffRate, std::vector<uint8_t>(10, 0)), true},
      {"aiff rate NaN", aiff, put(kAiffRate, {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}), true},
      {"aiff rate infinite", aiff, put(kAiffRate, {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}), true},
      {"aiff rate denormal", aiff, put(kAiffRate, {0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}), true},
      {"aiff rate negative", aiff, put(kAiffRate, {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}), true},
      {"aiff rate 2^31", aiff, put(kAiffRate, Extended(2147483648.0)), true},
      {"aiff rate 99.9", aiff, put(kAiffRate, Extended(99.9)), true},
      {"aiff rate 200001", aiff, put(kAiffRate, Extended(200001)), true},
      {"aiff no frame", aiff, be32(22, 0), true},
      {"aiff no channel", aiff, put(20, {0, 0}), true},
      // The edges that play.
      {"vok rate 100", plain, be32(8, 100), false},
      {"vok rate 200000", plain, be32(8, 200000), false},
      {"loop as laid out, in a stream of known size", looped, nullptr, false, static_cast<int64_t>(looped.size())},
      {"vem", vem, nullptr, false},
      {"wav of one frame", wav, le32(40, 2), false, -1, 46},
      {"stereo wav of one frame", Wav(2, 16, {1, 0, 2, 0}), nullptr, false},
      {"aiff of one frame", Aiff(1, 16, 1, {0, 1}), nullptr, false},
      {"aiff rate 100.75 (taken as 100)", aiff, put(kAiffRate, Extended(100.75)), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> bytes = row.from;
    // Cut first, patch second, so a patched field must lie inside what is kept: the WAV rows keep
    // at least 44 bytes and patch the size at 40 to 43.
    bytes.resize(std::min(row.keep, bytes.size()));
    if (row.patch) row.patch(bytes);
    qeltest::MessageLog log;
    Rig r(2);
    // Attached for every row, so a VEM row is judged by its header and not refused for want of a
    // decoder.
    FakeVem fake{r.in, r.outs[0]};
    VOKDQD_AttachVem(r.h, &FakeVem::kOps, &fake);
    VOKDQD_Start(r.h);
    // Known before the first server call, so the header check can already compare the loop end
    // with it; -1 leaves the size unknown.
    VOKDQD_SetStreamBytes(r.h, row.streamBytes);
    r.Feed(bytes.data(), bytes.size());
    VOKDQD_SetInputEnded(r.h, 1);
    std::vector<int16_t> out;
    // The header and decode phases have separate step budgets. Draining inside the second loop
    // keeps samples that were decoded before a late failure, so the last check would notice them.
    for (int i = 0; i < 200 && VOKDQD_GetStat(r.h) == VOKDQD_STAT_HEADER; ++i) VOKDQD_ExecServer();
    for (int i = 0; i < 200 && VOKDQD_GetStat(r.h) == VOKDQD_STAT_DECODE; ++i) {
      VOKDQD_ExecServer();
      const std::vector<int16_t> piece = r.Drain(0);
      out.insert(out.end(), piece.begin(), piece.end());
    }
    if (row.refused) {
      EXPECT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_ERROR);
      EXPECT_EQ(log.texts(), std::vector<std::string>{kUnknownFormat});
      EXPECT_EQ(fake.stat, 0) << "the VEM decoder was not started";
    } else {
      EXPECT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_END);
      EXPECT_TRUE(log.texts().empty()) << log.texts()[0];
      EXPECT_EQ(out.size(), VOKDQD_GetTotalSamples(r.h));
    }
    EXPECT_EQ(out.empty(), row.refused);
  }
}

// A source that learns the stream's size only after the header was read still refuses a
// loop that ends past it, at once.
TEST(VokDqdHeaders, StreamSizeToldLateRefusesALoopPastIt) {
  const Pcm pcm = {Chord(2000, 1)};
  const std::vector<uint8_t> looped =
      voktest::EncodeWithVokenc(pcm, EncodeParams{.loop = true, .loopStart = 300, .loopEnd = 1500}).stream;
  const uint32_t loopEndByte = qel::LoadBe32(&looped[0x20 + 20]);
  // The loop end byte is exclusive: a stream of exactly that size holds the loop, one byte less
  // does not. The state is read without another server call, so the refusal has to happen inside
  // VOKDQD_SetStreamBytes.
  for (const int64_t size : {int64_t{loopEndByte}, int64_t{loopEndByte} - 1}) {
    SCOPED_TRACE(size);
    qeltest::MessageLog log;
    Rig r(1);
    VOKDQD_Start(r.h);
    r.Feed(looped.data(), looped.size());
    VOKDQD_ExecServer();
    ASSERT_EQ(VOKDQD_GetStat(r.h), VOKDQD_STAT_DECODE);
    VOKDQD_SetStreamBytes(r.h, size);
    const bool fits = size >= loopEndByte;
    EXPECT_EQ(VOKDQD_GetStat(r.h), fits ? VOKDQD_STAT_DECODE : VOKDQD_STAT_ERROR);
    EXPECT_EQ(log.texts(), fits ? std::vector<std::string>{} : std::vector<std::string>{kUnknownFormat});
  }
}

TEST(VokDqd, PoolOf32) {
  DQRBF_Init();
  VOKDQD_Init();
  uint8_t mem[256 + 16];
  DqHandle q = DQRBF_Create(mem, 256, 16);
  std::vector<VokDecHandle*> hs;
  // All handles share one ring as input and output, which is enough because none of them is
  // started or run. The next create must return null instead of reusing a slot.
  for (int i = 0; i < VOKDQD_MAX_HANDLES; ++i) {
    hs.push_back(VOKDQD_Create(q, 1, &q));
    ASSERT_NE(hs.back(), nullptr);
  }
  EXPECT_EQ(VOKDQD_Create(q, 1, &q), nullptr);
  EXPECT_EQ(VOKDQD_Create(q, 9, &q), nullptr);
  for (auto* h : hs) VOKDQD_Destroy(h);
  // A destroyed handle still answers, with the error state, and a null handle gives the neutral
  // pan.
  EXPECT_EQ(VOKDQD_GetStat(hs[0]), VOKDQD_STAT_ERROR);
  EXPECT_EQ(VOKDQD_GetPan(nullptr, 0), -128);
  DQ_Destroy(q);
  VOKDQD_Finish();
  DQRBF_Finish();
}

}  // namespace
