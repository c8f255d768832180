// Damaged interleaved files through the whole player, read by the synchronous test device
// and by the real file device: each ends in the error state with its message, soon,
// instead of playing for ever with its clock stopped or playing silence the file does
// not hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vunp_rig.h"

namespace {

using enginetest::TempDir;
using vunptest::FindPacket;
using vunptest::kAnyData;
using vunptest::kRate;
using vunptest::PhraseRecordAt;
using vunptest::TrackRecordAt;
using vunptest::VunpRig;
using Bytes = std::vector<uint8_t>;

constexpr const char* kFileHeader = "E2006022301 : Illegal file header.";
constexpr const char* kTrackNumber = "E2003043003 : Illegal track number.";
constexpr const char* kTrackLength = "E2003043004 : Illegal track length.";

// A mono and a stereo track, two phrases.
const vunptest::VunFile& Good() {
  static const vunptest::VunFile file = vunptest::MakeVun({1, 2}, kRate, {6000, 6000});
  return file;
}

// The good file again, written packet by packet, without the packets `keep` refuses.
Bytes Without(const vunptest::KeepPacket& keep) {
  return vunptest::BuildVun({1, 2}, kRate, Good().streams, {6000, 6000}, keep);
}

Bytes Patched(const std::function<void(Bytes&)>& patch) {
  Bytes b = Good().bytes;
  patch(b);
  return b;
}

void SetTrackRates(Bytes& b, uint32_t rate0, uint32_t rate1) {
  qel::StoreBe32(&b[TrackRecordAt(b, 0)], rate0);
  qel::StoreBe32(&b[TrackRecordAt(b, 1)], rate1);
}

struct Damage {
  const char* what;
  std::function<Bytes()> make;
  const char* message;
};

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> rows = {
      // Packets missing from a phrase.
      {"a track's frames missing from a phrase",
       [] { return Without([](size_t p, size_t t, uint32_t block) { return !(p == 0 && t == 1 && block < kAnyData); }); },
       kFileHeader},
      {"a track's frames missing from one block",
       [] { return Without([](size_t p, size_t t, uint32_t block) { return !(p == 1 && t == 1 && block == 4); }); },
       kFileHeader},
      {"a track's whole stream missing from a phrase",
       [] { return Without([](size_t p, size_t t, uint32_t) { return !(p == 0 && t == 1); }); }, kTrackNumber},
      {"a track's end record missing",
       [] { return Without([](size_t p, size_t t, uint32_t block) { return !(p == 0 && t == 1 && block == VUN_BLOCK_FOOTER); }); },
       kTrackNumber},
      // The track table against its streams.
      {"track table mono, its stream stereo", [] { return Patched([](Bytes& b) { b[TrackRecordAt(b, 1) + 4] = 1; }); },
       kFileHeader},
      {"track table stereo, its stream mono", [] { return Patched([](Bytes& b) { b[TrackRecordAt(b, 0) + 4] = 2; }); },
       kFileHeader},
      // Lengths that would have a track wait for bytes that never come.
      {"an end record's length beyond any joint",
       [] { return Patched([](Bytes& b) { qel::StoreBe16(&b[FindPacket(b, VUN_BLOCK_FOOTER, 0) + 16 + 2], 0xFFFF); }); },
       kTrackLength},
      {"an end record's mark inside the frames",
       [] {
         return Patched([](Bytes& b) {
           const size_t at = FindPacket(b, kAnyData, 0, 1) + 16 + 18;
           b[at] = 0x80;
           b[at + 1] = 0x01;
           qel::StoreBe16(&b[at + 2], 0xFFFF);
         });
       },
       kFileHeader},
      // Counts that lie: the padding of a short track may not exceed what the file holds.
      {"a phrase record 49 times as long as its streams",
       [] { return Patched([](Bytes& b) { qel::StoreBe32(&b[PhraseRecordAt(b, 0) + 8], 6000 * 49); }); }, kFileHeader},
      {"a stream's total beyond its packets",
       [] { return Patched([](Bytes& b) { qel::StoreBe32(&b[FindPacket(b, VUN_BLOCK_HEADER, 1) + 16 + 12], 7000); }); },
       kFileHeader},
      {"a stream's total short of its packets",
       [] { return Patched([](Bytes& b) { qel::StoreBe32(&b[FindPacket(b, VUN_BLOCK_HEADER, 1, 1) + 16 + 12], 4000); }); },
       kFileHeader},
      // The header's tables.
      {"phrase offsets pointing backwards",
       [] { return Patched([](Bytes& b) { qel::StoreBe32(&b[PhraseRecordAt(b, 1)], VUN_HEADER_BYTES); }); }, kFileHeader},
      {"tracks at 50 Hz", [] { return Patched([](Bytes& b) { SetTrackRates(b, 50, 50); }); }, kFileHeader},
      {"tracks at 300000 Hz", [] { return Patched([](Bytes& b) { SetTrackRates(b, 300000, 300000); }); }, kFileHeader},
      {"tracks at different rates", [] { return Patched([](Bytes& b) { SetTrackRates(b, kRate, 44100); }); },
       kFileHeader},
      // Packets that are not what they say.
      {"a packet's magic damaged", [] { return Patched([](Bytes& b) { b[FindPacket(b, kAnyData, 1, 1) + 3] = 'X'; }); },
       kTrackLength},
      {"a packet's track count not the header's",
       [] { return Patched([](Bytes& b) { b[FindPacket(b, kAnyData, 0, 2) + 9] = 3; }); }, kTrackNumber},
      {"an end chunk's size beyond its phrase",
       [] { return Patched([](Bytes& b) { qel::StoreBe32(&b[vunptest::FindMagic(b, "VUNE", 6144) + 4], 0x00100000); }); },
       kTrackLength},
      // A plain VOK stream.
      {"a VOK header claiming more samples than the file holds",
       [] {
         Bytes b = vunptest::SoftVok(2, 20000, kRate, 5);
         qel::StoreBe32(&b[12], 40000);
         return b;
       },
       kFileHeader},
      {"a VOK stream at 50 Hz", [] { return vunptest::SoftVok(1, 2000, 50, 5); }, kFileHeader},
      {"a VOK stream's end record inside its frames, longer than any joint",
       [] {
         Bytes b = vunptest::SoftVok(1, 20000, kRate, 5);
         const size_t at = 40 + 18 * 15;
         b[at] = 0x80;
         b[at + 1] = 0x01;
         qel::StoreBe16(&b[at + 2], 0x2100);
         return b;
       },
       kFileHeader},
  };
  return rows;
}

TEST(VunpDamage, DamagedFilesEndInTheErrorStateWithTheirMessage) {
  TempDir dir;
  for (const vunptest::Device device : vunptest::kDevices) {
    VunpRig rig(device);
    rig.UsePlayerPhraseTable();
    for (const Damage& d : Damages()) {
      SCOPED_TRACE(std::string(d.what) + ", " + vunptest::DeviceName(device));
      const std::string path = dir / "damaged.vun";
      enginetest::WriteBytes(path, d.make());
      rig.engine().ClearMessages();
      rig.Play(path);
      EXPECT_TRUE(rig.RunUntil(VUNP_STAT_ERROR, 600)) << "state " << VUNP_GetStat(rig.handle());
      const auto messages = rig.engine().messages();
      EXPECT_NE(std::find(messages.begin(), messages.end(), d.message), messages.end())
          << (messages.empty() ? std::string("no message") : messages.front());
      VUNP_Stop(rig.handle());
    }
  }
}

// The good file, and the packet-by-packet one with every packet kept, play to the end
// without a message: the checks refuse damage only.
TEST(VunpDamage, TheUndamagedFilesPlayToTheirEnd) {
  TempDir dir;
  for (const vunptest::Device device : vunptest::kDevices) {
    SCOPED_TRACE(vunptest::DeviceName(device));
    for (const Bytes& bytes : {Good().bytes, Without([](size_t, size_t, uint32_t) { return true; })}) {
      VunpRig rig(device);
      const std::string path = dir / "good.vun";
      enginetest::WriteBytes(path, bytes);
      rig.Play(path);
      ASSERT_TRUE(rig.RunUntil(VUNP_STAT_END));
      enginetest::ExpectHeardExactly(rig.engine().heard(),
                                     vunptest::Mix({vunptest::DecodeTrack(Good(), 0), vunptest::DecodeTrack(Good(), 1)}));
      EXPECT_TRUE(rig.engine().messages().empty());
    }
  }
}

}  // namespace
