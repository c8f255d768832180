/*
 * Runs the encoder and the decoder in memory and takes their streams apart with tables of its own.
 * Encode and Decode repeat one cycle, filling the input ring, running a server step and draining
 * the output, until the codec reports its end. ParseStream starts behind the 36-byte header and
 * relies on the length ParseFrame works out to find the next frame. ReadWav supplies source sound
 * and SnrDb compares it with decoded sound. Problems are reported as gtest failures, mostly
 * without stopping the helper.
 */
#include "vem_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "codec/vem/vemdqd.h"
#include "codec/vem/vemdqe.h"
#include "runtime/dqrbf.h"
#include "support/dq_ring.h"

namespace vemtest {
namespace {

constexpr int32_t kRing = 16384;
using Ring = qeltest::DqRing;

// Declared first in Encode and Decode, so it is destroyed last, after the rings and on early
// returns too. Shutdown mirrors the start order, with the ring library outermost.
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

// Adds up bytes, not samples; obj must point to an int64_t.
void CollectPcm(void* obj, int32_t channel, const int16_t*, int32_t byteCount) {
  EXPECT_EQ(channel, 0);
  *static_cast<int64_t*>(obj) += byteCount;
}

// Reads bits of a byte vector, most significant first; zeros past the end.
struct Bits {
  const std::vector<uint8_t>& bytes;
  size_t pos;
  // Takes up to 32 bits; n = 0 returns 0 and moves nothing, which ParseFrame relies on. The
  // position advances past the end as well.
  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      size_t byte = pos / 8;
      int bit = byte < bytes.size() ? (bytes[byte] >> (7 - pos % 8)) & 1 : 0;
      v = (v << 1) | static_cast<uint32_t>(bit);
    }
    return v;
  }
};

// The format's allocation table, written out independently of the codec.
int AllocBits(int sb) { return sb < 4 ? 4 : (sb < 11 ? 3 : 2); }
// The index is alloc - 1, so callers must skip alloc 0. The table lengths 15, 7 and 3 match the
// largest values of 4, 3 and 2 bits.
int Levels(int sb, int alloc) {
  static const int kLow[] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
  static const int kMid[] = {3, 5, 9, 15, 31, 63, 127};
  static const int kHigh[] = {3, 5, 9};
  if (sb < 4) return kLow[alloc - 1];
  if (sb < 11) return kMid[alloc - 1];
  return kHigh[alloc - 1];
}
// Bits of one granule's three samples.
int GranuleBits(int levels) {
  // Three samples share one code: 27 combinations fit in 5 bits, 125 in 7 and 729 in 10. Other
  // classes code each sample alone, so 7 levels take 3 * 3 = 9 bits.
  if (levels == 3) return 5;
  if (levels == 5) return 7;
  if (levels == 9) return 10;
  int n = 0;
  while ((1 << n) < levels + 1) ++n;
  return 3 * n;
}

}  // namespace

std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm, const EncodeOptions& options) {
  Libraries libs;
  Ring in(kRing);
  Ring out(kRing);
  std::vector<uint8_t> work(VEMDQE_WORK_SIZE);
  DqHandle ins[1] = {in.get()};
  VemDqeHandle h = VEMDQE_Create(1, ins, out.get(), work.data(), static_cast<int32_t>(work.size()));
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return {};
  // This setting takes no handle, so it is put back to 0 before returning, or it could carry over
  // to other encoders.
  VEMDQE_SetDcMode(options.dcMode ? 1 : 0);
  VEMDQE_SetSfreq(h, options.rate);
  VEMDQE_SetNumChan(h, 1);
  VEMDQE_SetNumSmpl(h, options.total.value_or(static_cast<uint32_t>(pcm.size())));
  if (!options.bap.empty()) VEMDQE_SetBap(h, options.bap.data());
  if (!options.key.empty()) VEMDQE_SetKeyString(h, options.key.c_str());
  VEMDQE_Start(h);

  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t size = pcm.size() * 2;
  size_t pos = 0;
  std::vector<uint8_t> stream;
  for (int guard = 0; guard < 10000000; ++guard) {
    pos = in.Fill(bytes, size, pos);
    VEMDQE_ExecServer();
    out.Drain(stream, options.drainPerStep);
    // The end status alone is not enough: with a small drainPerStep the ring can still hold stream
    // bytes.
    if (VEMDQE_GetStat(h) == VEMDQE_STAT_END && DQ_LaneBytes(out.get(), DQ_LANE_DATA) == 0) break;
  }
  EXPECT_EQ(VEMDQE_GetStat(h), VEMDQE_STAT_END);
  VEMDQE_Destroy(h);
  VEMDQE_SetDcMode(0);
  return stream;
}

DecodeResult Decode(const std::vector<uint8_t>& stream, const DecodeOptions& options) {
  Libraries libs;
  Ring in(options.inRing, options.inExtra);
  Ring out(kRing);
  std::vector<uint8_t> work(VEMDQD_WORK_SIZE);
  DqHandle outs[1] = {out.get()};
  VemDqdHandle h = VEMDQD_Create(in.get(), 1, outs, work.data(), static_cast<int32_t>(work.size()));
  EXPECT_NE(h, nullptr);
  DecodeResult result;
  if (h == nullptr) return result;
  VEMDQD_SetCbDec(h, CollectPcm, &result.callbackBytes);
  if (options.key) VEMDQD_SetKey(h, options.key->data());
  VEMDQD_Start(h);
  size_t pos = 0;
  std::vector<uint8_t> pcmBytes;
  for (int guard = 0; guard < 10000000; ++guard) {
    // The first step offers the whole stream, later ones only feedPerStep more bytes: 150 with pos
    // at 1024 gives a limit of 1174. A negative value means no limit.
    size_t limit = options.feedPerStep < 0 || guard == 0 ? stream.size()
                                                           : std::min(stream.size(), pos + options.feedPerStep);
    pos = in.Fill(stream.data(), limit, pos);
    VEMDQD_ExecServer(h);
    out.Drain(pcmBytes);
    if (VEMDQD_GetStat(h) == VEMDQD_STAT_END) break;
  }
  // Read before VEMDQD_Destroy, after which the handle reports -1.
  result.state = VEMDQD_GetStat(h);
  result.numSmpl = VEMDQD_GetNumSmpl(h);
  result.decBytes = VEMDQD_GetDecBytes(h);
  result.pcm.resize(pcmBytes.size() / 2);
  if (!result.pcm.empty()) std::memcpy(result.pcm.data(), pcmBytes.data(), result.pcm.size() * 2);
  VEMDQD_Destroy(h);
  return result;
}

FrameInfo ParseFrame(const std::vector<uint8_t>& stream, size_t offset, const uint16_t* key) {
  FrameInfo f;
  f.offset = offset;
  Bits bits{stream, offset * 8};
  EXPECT_EQ(bits.Read(32), 0xFFF5E0C0u) << "frame header at " << offset;
  for (int sb = 0; sb < 30; ++sb) f.alloc[sb] = static_cast<int>(bits.Read(AllocBits(sb)));
  int word = key != nullptr ? key[0] : 0;
  int plain[32] = {};
  for (int sb = 0; sb < 30; ++sb) {
    if (f.alloc[sb] == 0) continue;
    f.scfsiBitPos[sb] = bits.pos;
    f.scfsi[sb] = static_cast<int>(bits.Read(2));
    plain[sb] = f.scfsi[sb];
    if (key != nullptr) {
      if (sb == 0) {
        word = key[f.scfsi[0]];
      } else {
        int shift = std::min(2 * (sb - 1), 30);
        // The sign extension matters: word 0x8000 gives 3 for subband 9 (shift 16) but 0 for
        // subband 1. The cap at 30 keeps the shift below the width of int.
        plain[sb] ^= (static_cast<int16_t>(word) >> shift) & 3;
      }
    }
  }
  static const int kCount[4] = {3, 2, 1, 2};
  for (int sb = 0; sb < 30; ++sb) {
    if (f.alloc[sb] == 0) continue;
    f.firstScaleIndex[sb] = static_cast<int>(bits.Read(6));
    // The count must come from the descrambled scfsi, or every later field is read at the wrong
    // bit. A count of 1 skips nothing.
    bits.Read(6 * (kCount[plain[sb]] - 1));
  }
  size_t sampleBits = 0;
  for (int sb = 0; sb < 30; ++sb)
    if (f.alloc[sb] != 0) sampleBits += static_cast<size_t>(GranuleBits(Levels(sb, f.alloc[sb])));
  bits.pos += 12 * sampleBits;
  // Rounds up to whole bytes. With nothing allocated, 32 header bits and 75 allocation bits make
  // 107, hence 14 bytes.
  f.length = (bits.pos + 7) / 8 - offset;
  return f;
}

std::vector<FrameInfo> ParseStream(const std::vector<uint8_t>& stream, const uint16_t* key) {
  static const uint8_t kEnd[17] = {0, 0x80, 1, 0, 0x0C, 'V', 'E', 'M', 'E', '(', 'c', ')', 'Q', 'E', 'L', 0, 0};
  std::vector<FrameInfo> frames;
  if (stream.size() < 36 + 17) {
    ADD_FAILURE() << "stream too short: " << stream.size();
    return frames;
  }
  size_t pos = 36;
  while (pos + 17 <= stream.size()) {
    if (std::equal(kEnd, kEnd + 17, stream.begin() + static_cast<std::ptrdiff_t>(pos))) break;
    frames.push_back(ParseFrame(stream, pos, key));
    pos += frames.back().length;
  }
  EXPECT_EQ(pos + 17, stream.size()) << "the stream must end with the end record";
  return frames;
}

std::vector<int16_t> ReadWav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto le32 = [&](size_t p) {
    return static_cast<uint32_t>(bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16) | (bytes[p + 3] << 24));
  };
  std::vector<int16_t> pcm;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
    ADD_FAILURE() << "not a WAV file: " << path;
    return pcm;
  }
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = le32(pos + 4);
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0) {
      EXPECT_EQ(bytes[pos + 10], 1) << "mono expected";
      EXPECT_EQ(bytes[pos + 22], 16) << "16-bit expected";
    }
    if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      // A declared size beyond the end of the file is cut to the bytes present.
      size_t n = std::min<size_t>(size, bytes.size() - pos - 8) / 2;
      pcm.resize(n);
      std::memcpy(pcm.data(), &bytes[pos + 8], n * 2);
      break;
    }
    // RIFF pads chunks to even length: a size of 5 moves on by 14.
    pos += 8 + size + (size & 1);
  }
  return pcm;
}

// Tries each shift from -8 to 8 and keeps the best ratio. A positive lag means the decoded sound
// is late: at lag 1, decoded[41] is compared with source[40].
double SnrDb(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded, int* lagOut) {
  double best = -1e9;
  int bestLag = 0;
  for (int lag = -8; lag <= 8; ++lag) {
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < decoded.size(); ++i) {
      long j = static_cast<long>(i) - lag;
      if (j < 0 || j >= static_cast<long>(source.size())) continue;
      double s = source[static_cast<size_t>(j)];
      double e = decoded[i] - s;
      signal += s * s;
      noise += e * e;
    }
    // The small terms keep the ratio finite when the noise or the signal is zero.
    double snr = 10.0 * std::log10((signal + 1e-9) / (noise + 1e-9));
    if (snr > best) {
      best = snr;
      bestLag = lag;
    }
  }
  if (lagOut != nullptr) *lagOut = bestLag;
  return best;
}

}  // namespace vemtest
