// Stream files whose header the engine cannot play, one fault each, made from valid files
// of every kind by patching one field: shared by the engine's tests and the player's.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_rig.h"
#include "platform/endian.h"
#include "vem_harness.h"

namespace enginetest {

// One broken file on disk: its fault, its path and which refusal to expect. MakeDamagedHeaders
// first writes a valid source of each kind, then saves a patched copy per entry. The paths hold
// only while the TempDir they were made in lives, as its destructor removes the folder.
struct DamagedFile {
  std::string what;
  std::string path;
  bool vem = false;
  bool tooManyChannels = false;  // refused by the handle (stopped), not by the decoder
};

// Where a chunk's identifier starts in a WAV or AIFF file (the first one), or npos.
inline size_t FindChunk(const Bytes& bytes, const char* id) {
  // Starts past the 12 bytes of the outer RIFF or FORM header and compares at every byte, not
  // chunk by chunk; bytes must hold at least those 12, and id four characters.
  const auto at = std::search(bytes.begin() + 12, bytes.end(), id, id + 4);
  return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

// The loop block of a version 4 stereo VOK header: after the two history pairs.
constexpr size_t kLoopBlock = 0x20;

inline std::vector<DamagedFile> MakeDamagedHeaders(const TempDir& dir) {
  const std::string vok = dir / "src.vok";
  const std::string looped = dir / "src_loop.vok";
  const std::string vem = dir / "src.vem";
  const std::string wav = dir / "src.wav";
  const std::string aif = dir / "src.aif";
  MakeVok(dir, vok, 2, 4000, 22050, 0, 0);
  MakeVok(dir, looped, 2, 6000, 22050, 1000, 5000);
  std::vector<int16_t> speech(4000);
  for (size_t i = 0; i < speech.size(); ++i) speech[i] = Tone(0, static_cast<int64_t>(i), 22050);
  vemtest::EncodeOptions options;
  options.rate = 22050;
  WriteBytes(vem, vemtest::Encode(speech, options));
  WriteTone(wav, 1, 4000, 22050);
  WriteTone(aif, 1, 4000, 22050);

  std::vector<DamagedFile> files;
  const auto add = [&](const std::string& what, const std::string& from, const std::string& name,
                       const std::function<void(Bytes&)>& patch, bool tooManyChannels = false) {
    // Each patch gets a fresh copy of the source, so faults do not add up. Names must differ, or a
    // later file would overwrite an earlier one.
    Bytes bytes = ReadBytes(from);
    patch(bytes);
    files.push_back({what, dir / name, from == vem, tooManyChannels});
    WriteBytes(files.back().path, bytes);
  };
  // Position and value are captured by copy, because the patch runs after this call has returned.
  const auto be32 = [](size_t at, uint32_t v) { return [at, v](Bytes& b) { qel::StoreBe32(&b[at], v); }; };
  const auto byte = [](size_t at, uint8_t v) { return [at, v](Bytes& b) { b[at] = v; }; };

  add("vok rate 0", vok, "rate0.vok", be32(8, 0));
  add("vok rate 99", vok, "rate99.vok", be32(8, 99));
  add("vok rate 200001", vok, "rate200001.vok", be32(8, 200001));
  add("vok rate 2^31", vok, "rate2g.vok", be32(8, 0x80000000u));
  add("vok no channel", vok, "ch0.vok", byte(7, 0));
  add("vok three channels", vok, "ch3.vok", byte(7, 3), true);
  add("vok encoding type 0", vok, "type0.vok", byte(4, 0));
  add("vok encoding type 1", vok, "type1.vok", byte(4, 1));
  add("vok total 0", vok, "total0.vok", be32(12, 0));
  // Within the loop block, the start sample is at +8, the start byte at +12, the end sample at +16
  // and the end byte at +20.
  add("loop end byte 0", looped, "lpend0.vok", be32(kLoopBlock + 20, 0));
  // Byte 40 is 0x28, which falls in the loop block itself.
  add("loop end byte inside the header", looped, "lpendhead.vok", be32(kLoopBlock + 20, 40));
  add("loop start byte inside the header", looped, "lpstarthead.vok", be32(kLoopBlock + 12, 40));
  add("loop end byte before the start byte", looped, "lpback.vok", [](Bytes& b) {
    qel::StoreBe32(&b[kLoopBlock + 20], qel::LoadBe32(&b[kLoopBlock + 12]) - 2048);
  });
  add("loop end byte away from its sample", looped, "lpmoved.vok", [](Bytes& b) {
    qel::StoreBe32(&b[kLoopBlock + 20], qel::LoadBe32(&b[kLoopBlock + 20]) + 36);
  });
  add("loop end sample past the total", looped, "lppast.vok", [](Bytes& b) {
    // The total is read from the header, not taken as the 6000 frames encoded, since MakeVok cuts
    // a looped file at its loop end.
    qel::StoreBe32(&b[kLoopBlock + 16], qel::LoadBe32(&b[12]) + 1);
  });
  add("loop of no sample", looped, "lpempty.vok", [](Bytes& b) {
    qel::StoreBe32(&b[kLoopBlock + 16], qel::LoadBe32(&b[kLoopBlock + 8]));
  });
  add("vem two channels", vem, "ch2.vem", byte(7, 2));
  add("vem rate 0", vem, "rate0.vem", be32(8, 0));
  add("vem total 0", vem, "total0.vem", be32(12, 0));
  add("vem header too short", vem, "short.vem", [](Bytes& b) { qel::StoreBe16(&b[2], 20); });
  add("wav rate 50", wav, "rate50.wav", [](Bytes& b) {
    const size_t fmt = FindChunk(b, "fmt ");
    qel::StoreLe32(&b[fmt + 12], 50);
    // The byte rate follows the sample rate (mono, 16 bits: 50 * 2 = 100), which leaves the rate
    // as the only fault.
    qel::StoreLe32(&b[fmt + 16], 100);
  });
  add("wav rate 300000", wav, "rate300k.wav", [](Bytes& b) {
    const size_t fmt = FindChunk(b, "fmt ");
    qel::StoreLe32(&b[fmt + 12], 300000);
    qel::StoreLe32(&b[fmt + 16], 600000);
  });
  add("wav data chunk empty", wav, "empty.wav", [](Bytes& b) {
    const size_t data = FindChunk(b, "data");
    b.resize(data + 8);
    qel::StoreLe32(&b[data + 4], 0);
    // The outer size is kept in step with the shortened file, so that only the missing samples are
    // wrong.
    qel::StoreLe32(&b[4], static_cast<uint32_t>(b.size() - 8));
  });
  // AIFF rates: the 80-bit extended float at COMM + 16.
  const auto aiffRate = [](uint16_t exponent, uint64_t mantissa) {
    return [exponent, mantissa](Bytes& b) {
      // The rate follows 8 bytes of chunk header, 2 of channels, 4 of frame count and 2 of sample
      // size.
      const size_t rate = FindChunk(b, "COMM") + 16;
      qel::StoreBe16(&b[rate], exponent);
      qel::StoreBe32(&b[rate + 2], static_cast<uint32_t>(mantissa >> 32));
      qel::StoreBe32(&b[rate + 6], static_cast<uint32_t>(mantissa));
    };
  };
  add("aiff rate 0", aif, "rate0.aif", aiffRate(0, 0));
  // With all exponent bits set, a fraction bit below the leading one makes a NaN; the leading bit
  // alone, as in the next entry, is infinity.
  add("aiff rate NaN", aif, "nan.aif", aiffRate(0x7FFF, 0xC000000000000000u));
  add("aiff rate infinite", aif, "inf.aif", aiffRate(0x7FFF, 0x8000000000000000u));
  add("aiff rate denormal", aif, "denormal.aif", aiffRate(0, 0x0000000000001000u));
  // 0xAC44 is 44100 at exponent 15, so exponent 14 gives 22050, the source's own rate; only the
  // sign bit is wrong.
  add("aiff rate negative", aif, "negative.aif", aiffRate(0x8000 | (16383 + 14), 0xAC44000000000000u));
  add("aiff rate 2^31", aif, "rate2g.aif", aiffRate(16383 + 31, 0x8000000000000000u));
  // 0xC8 / 128 = 1.5625, times 2^5 is 50.
  add("aiff rate 50", aif, "rate50.aif", aiffRate(16383 + 5, 0xC800000000000000u));
  add("aiff no frame", aif, "frames0.aif", [](Bytes& b) { qel::StoreBe32(&b[FindChunk(b, "COMM") + 10], 0); });
  add("aiff no channel", aif, "ch0.aif", [](Bytes& b) { qel::StoreBe16(&b[FindChunk(b, "COMM") + 8], 0); });
  // Cut inside the last sector: the file device fills the sector's rest with zeros, which
  // must not pass for the missing samples.
  const auto cut = [](Bytes& b) { b.erase(b.end() - std::min<std::ptrdiff_t>(1000, std::ssize(b)), b.end()); };
  // The header still promises 4000 frames. With a 44-byte header the file shrinks from 8044 to
  // 7044 bytes, both in the fourth 2048-byte sector, so the sector count does not give the cut
  // away.
  add("wav cut inside its last sector", wav, "cut.wav", cut);
  add("aiff cut inside its last sector", aif, "cut.aif", cut);
  return files;
}

}  // namespace enginetest
