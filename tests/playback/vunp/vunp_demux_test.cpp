// The demultiplexer over bytes: a file fed into the main joint in pieces comes out as
// each track's VOK streams, byte for byte; lying files end in the error state with their
// message and never touch memory outside the joints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "playback/vokt_core.h"
#include "playback/vunp.h"
#include "playback/vunp_demux.h"
#include "runtime/dqrbf.h"
#include "support/message_log.h"
#include "vunp_fixture.h"

namespace {

using vunptest::FindMagic;
using vunptest::MakeVun;
using vunptest::TrackBytes;

constexpr const char* kFileHeader = "E2006022301 : Illegal file header.";
constexpr const char* kHeaderSize = "E2003043002 : Illegal header size.";
constexpr const char* kTrackNumber = "E2003043003 : Illegal track number.";
constexpr const char* kTrackLength = "E2003043004 : Illegal track length.";
constexpr const char* kTooMany = "E2006121801 : Too many phrases.Use the VUNP_SetPhraseWork function.";

// A demultiplexer over a main joint as the player lays it out (8192 extra bytes) and
// track joints of 8192 + 64 bytes, each drained like a decoder would.
class DemuxRig {
 public:
  explicit DemuxRig(int capacity, int channelCapacity = 2, int32_t mainRing = 65536) : out_(capacity) {
    DQRBF_Init();
    qel::VoktCoreStart();
    vunpdmx_Init();
    mainMem_.resize(static_cast<size_t>(mainRing + VUNP_MAIN_EXTRA));
    main_ = DQRBF_Create(mainMem_.data(), mainRing, VUNP_MAIN_EXTRA);
    trackMem_.resize(static_cast<size_t>(capacity));
    for (int t = 0; t < capacity; ++t) {
      trackMem_[t].resize(VUNP_TRACK_JOINT_RING + VUNP_TRACK_JOINT_EXTRA);
      tracks_.push_back(DQRBF_Create(trackMem_[t].data(), VUNP_TRACK_JOINT_RING, VUNP_TRACK_JOINT_EXTRA));
    }
    d_ = vunpdmx_Create(main_, capacity, channelCapacity, tracks_.data());
  }
  ~DemuxRig() {
    vunpdmx_Destroy(d_);
    for (DqHandle h : tracks_) DQ_Destroy(h);
    DQ_Destroy(main_);
    vunpdmx_Finish();
    qel::VoktCoreEnd();
    DQRBF_Finish();
  }
  DemuxRig(const DemuxRig&) = delete;
  DemuxRig& operator=(const DemuxRig&) = delete;

  vunp_dmx* dmx() const { return d_; }
  const std::vector<uint8_t>& track(int t) const { return out_[static_cast<size_t>(t)]; }

  // A new stream from its start (what an earlier one left behind is cleared).
  void Load(const std::vector<uint8_t>& file) {
    DQ_Clear(main_);
    for (size_t t = 0; t < tracks_.size(); ++t) {
      DQ_Clear(tracks_[t]);
      out_[t].clear();
    }
    file_ = file;
    fed_ = 0;
    vunpdmx_SetStreamBytes(d_, static_cast<int64_t>(file.size()));
    vunpdmx_Start(d_);
  }

  // Server passes until the end, an error, or maxPasses. The file is fed in pieces of
  // `piece` bytes as room allows; after the header, header mode goes off with the given
  // continue flag. Each pass drains at most `drain` bytes of every track joint.
  int Run(bool continueFlag, int maxPasses = 20000, int32_t piece = 5000, int32_t drain = 1 << 20) {
    bool headerDone = false;
    for (int i = 0; i < maxPasses; ++i) {
      Feed(piece);
      vunpdmx_SetMoreComing(d_, fed_ < file_.size());
      vunpdmx_ExecServer();
      const int state = vunpdmx_GetStat(d_);
      if (state == VUNPDMX_STAT_PACKETS && !headerDone) {
        headerDone = true;
        vunpdmx_SetHeaderMode(d_, 0);
        vunpdmx_SetContinue(d_, continueFlag);
      }
      Drain(drain);
      if (state == VUNPDMX_STAT_END || state == VUNPDMX_STAT_ERROR) {
        Drain(INT32_MAX);
        return state;
      }
    }
    return vunpdmx_GetStat(d_);
  }

 private:
  void Feed(int32_t piece) {
    DqChunk room{};
    const auto want = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), file_.size() - fed_));
    if (want <= 0) return;
    DQ_TakeChunk(main_, DQ_LANE_FREE, want, &room);
    if (room.len <= 0) return;
    std::memcpy(room.data, file_.data() + fed_, static_cast<size_t>(room.len));
    fed_ += static_cast<size_t>(room.len);
    DQ_PassChunk(main_, DQ_LANE_DATA, &room);
  }
  void Drain(int32_t limit) {
    for (size_t t = 0; t < tracks_.size(); ++t) {
      for (int32_t left = limit; left > 0;) {
        DqChunk c{};
        DQ_TakeChunk(tracks_[t], DQ_LANE_DATA, left, &c);
        if (c.len <= 0) break;
        out_[t].insert(out_[t].end(), c.data, c.data + c.len);
        left -= c.len;
        DQ_PassChunk(tracks_[t], DQ_LANE_FREE, &c);
      }
    }
  }

  std::vector<uint8_t> mainMem_;
  std::vector<std::vector<uint8_t>> trackMem_;
  DqHandle main_ = nullptr;
  std::vector<DqHandle> tracks_;
  vunp_dmx* d_ = nullptr;
  std::vector<std::vector<uint8_t>> out_;
  std::vector<uint8_t> file_;
  size_t fed_ = 0;
};

bool Logged(const qeltest::MessageLog& log, const std::string& text) {
  const auto texts = log.texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(VunpDemux, SortsEveryPacketOfEveryPhraseIntoItsTrack) {
  qeltest::MessageLog log;
  const auto vun = MakeVun({1, 2}, 48000, {5000, 2400, 700});
  // Pieces of odd sizes and a slow reader of the tracks: the ring wraps inside packets
  // and the track joints push back.
  for (int32_t drain : {1 << 20, 333}) {
    DemuxRig rig(4);
    rig.Load(vun.bytes);
    ASSERT_EQ(rig.Run(true, 200000, 4097, drain), VUNPDMX_STAT_END) << "drain " << drain;
    const VunpDmxHeader* h = vunpdmx_GetHeader(rig.dmx());
    EXPECT_EQ(h->plain, 0);
    ASSERT_EQ(h->numTracks, 2);
    EXPECT_EQ(h->tracks[0].channels, 1);
    EXPECT_EQ(h->tracks[1].channels, 2);
    EXPECT_EQ(h->tracks[1].rate, 48000u);
    ASSERT_EQ(h->numPhrases, 3);
    EXPECT_EQ(vunpdmx_GetPhrases(rig.dmx())[0].offset, 6144u);
    EXPECT_EQ(vunpdmx_GetPhrases(rig.dmx())[2].samples, 700u);
    EXPECT_EQ(h->numSongs, 1);
    for (int t = 0; t < 2; ++t) {
      const auto want = TrackBytes(vun, static_cast<size_t>(t));
      const auto& got = rig.track(t);
      size_t diff = 0;
      while (diff < std::min(want.size(), got.size()) && want[diff] == got[diff]) ++diff;
      EXPECT_TRUE(got == want) << "track " << t << " sizes " << got.size() << " " << want.size() << " first diff " << diff;
    }
    EXPECT_EQ(vunpdmx_GetBytesConsumed(rig.dmx()),
              static_cast<int64_t>(TrackBytes(vun, 0).size() + TrackBytes(vun, 1).size()));
  }
  EXPECT_TRUE(log.texts().empty());
}

TEST(VunpDemux, WithoutTheContinueFlagTheFirstEndChunkEndsTheStream) {
  const auto vun = MakeVun({2}, 48000, {3000, 3000});
  DemuxRig rig(1);
  rig.Load(vun.bytes);
  ASSERT_EQ(rig.Run(false), VUNPDMX_STAT_END);
  EXPECT_TRUE(rig.track(0) == TrackBytes(vun, 0, 0, 1));
}

TEST(VunpDemux, APlainVokStreamGoesWholeToTrackZero) {
  qeltest::MessageLog log;
  const auto vok = vuntest::FakeVok(2, 20000, 44100, 9);
  DemuxRig rig(2);
  rig.Load(vok);
  // A plain stream never ends in the demultiplexer: the player watches its reader and
  // decoder instead.
  ASSERT_EQ(rig.Run(true, 200), VUNPDMX_STAT_PACKETS);
  const VunpDmxHeader* h = vunpdmx_GetHeader(rig.dmx());
  EXPECT_EQ(h->plain, 1);
  EXPECT_EQ(h->numTracks, 1);
  EXPECT_EQ(h->tracks[0].channels, 2);
  EXPECT_EQ(h->tracks[0].rate, 44100u);
  EXPECT_EQ(h->numPhrases, 1);
  EXPECT_EQ(vunpdmx_GetPhrases(rig.dmx())[0].samples, 20000u);
  EXPECT_TRUE(rig.track(0) == vok);
  EXPECT_TRUE(rig.track(1).empty());
  EXPECT_TRUE(log.texts().empty());

  // Shorter than the header look: read as it is once the stream is over.
  const auto tiny = vuntest::FakeVok(1, 64, 22050, 3);
  DemuxRig small(1);
  small.Load(tiny);
  ASSERT_EQ(small.Run(true, 20), VUNPDMX_STAT_PACKETS);
  EXPECT_TRUE(small.track(0) == tiny);
}

// A stream that stops inside a phrase leaves its tracks short of their streams: an error,
// never a wait or an end that a decoder would wait on for ever.
TEST(VunpDemux, AStreamCutShortFailsInsteadOfWaiting) {
  const auto vun = MakeVun({2}, 48000, {9000});
  for (size_t cut : {FindMagic(vun.bytes, "VUNP", 6144, 3) + 100, FindMagic(vun.bytes, "VUNP", 6144, 3),
                     FindMagic(vun.bytes, "VUNE", 6144) + 20}) {
    qeltest::MessageLog log;
    DemuxRig rig(1);
    rig.Load(std::vector<uint8_t>(vun.bytes.begin(), vun.bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    vunpdmx_SetStreamBytes(rig.dmx(), 0);  // length unknown: the phrase table is believed
    EXPECT_EQ(rig.Run(true), VUNPDMX_STAT_ERROR) << cut;
    EXPECT_EQ(log.texts(), std::vector<std::string>{kTrackLength}) << cut;
  }
}

// Each phrase is read as laid out. A phrase whose content filled its last sector, with
// no end chunk, goes straight on into the next one; zeros where a chunk should begin are
// damage, not padding to skip.
TEST(VunpDemux, PhrasesFollowEachOtherAsLaidOut) {
  const auto vun = MakeVun({1, 2}, 48000, {3000, 2000});
  const size_t end = FindMagic(vun.bytes, "VUNE", 6144);
  const size_t next = FindMagic(vun.bytes, "VUNP", end);
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    int state;
    std::vector<std::string> messages;
  };
  std::vector<uint8_t> noEndChunk = vun.bytes;
  noEndChunk.erase(noEndChunk.begin() + static_cast<std::ptrdiff_t>(end),
                   noEndChunk.begin() + static_cast<std::ptrdiff_t>(next));
  std::vector<uint8_t> shortEndChunk = vun.bytes;
  qel::StoreBe32(&shortEndChunk[end + 4], 8);  // zeros follow where the next chunk should be
  const Row rows[] = {
      {"no end chunk", noEndChunk, VUNPDMX_STAT_END, {}},
      {"end chunk shorter than its zeros", shortEndChunk, VUNPDMX_STAT_ERROR, {kTrackLength}},
  };
  for (const Row& row : rows) {
    qeltest::MessageLog log;
    DemuxRig rig(2);
    rig.Load(row.bytes);
    vunpdmx_SetStreamBytes(rig.dmx(), 0);
    EXPECT_EQ(rig.Run(true), row.state) << row.what;
    EXPECT_EQ(log.texts(), row.messages) << row.what;
    if (row.state == VUNPDMX_STAT_END) {
      for (int t = 0; t < 2; ++t) EXPECT_TRUE(rig.track(t) == TrackBytes(vun, static_cast<size_t>(t))) << row.what;
    }
  }
}

// A phrase table larger than the handle's is refused at once; a start with a larger
// table plays the file.
TEST(VunpDemux, TooManyPhrasesFailsUntilALargerTableIsGiven) {
  qeltest::MessageLog log;
  const auto vun = MakeVun({1}, 48000, {100, 100, 100, 100, 100});
  DemuxRig rig(1);
  rig.Load(vun.bytes);
  EXPECT_EQ(rig.Run(true, 50), VUNPDMX_STAT_ERROR);
  EXPECT_EQ(log.texts(), std::vector<std::string>{kTooMany});

  std::vector<VunPhrase> table(8);
  vunpdmx_SetPhraseTable(rig.dmx(), table.data(), 8);
  rig.Load(vun.bytes);
  EXPECT_EQ(rig.Run(true), VUNPDMX_STAT_END);
  EXPECT_EQ(vunpdmx_GetHeader(rig.dmx())->numPhrases, 5);
  EXPECT_EQ(table[4].samples, 100u);
  EXPECT_TRUE(rig.track(0) == TrackBytes(vun, 0));
  EXPECT_EQ(log.texts(), std::vector<std::string>{kTooMany});
}

// Lying files, each built from a good one with a patch; every one ends in the error state
// with its message.
struct Lie {
  const char* name;
  void (*patch)(std::vector<uint8_t>& b);
  const char* message;
  int capacity;
};

size_t FirstPacket(const std::vector<uint8_t>& b) { return FindMagic(b, "VUNP", 6144); }
size_t DataPacket(const std::vector<uint8_t>& b) { return FindMagic(b, "VUNP", 6144, 2); }

const Lie kLies[] = {
    {"neither VUN nor VOK", [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "RIFF", 4); }, kFileHeader, 2},
    {"VEM header", [](std::vector<uint8_t>& b) { b = vuntest::FakeVok(1, 5000, 48000, 1); b[18] = 6; }, kFileHeader, 2},
    {"VOK of three channels", [](std::vector<uint8_t>& b) { b = vuntest::FakeVok(1, 5000, 48000, 1); b[7] = 3; },
     kFileHeader, 2},
    {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, kFileHeader, 2},
    {"tag missing", [](std::vector<uint8_t>& b) { b[6140] = 'x'; }, kFileHeader, 2},
    {"chunk size pointing the tag outside",
     [](std::vector<uint8_t>& b) { qel::StoreBe32(&b[4], 0xFFFFFFF0u); }, kFileHeader, 2},
    {"chunk size too small",
     [](std::vector<uint8_t>& b) {
       qel::StoreBe32(&b[4], 6000);
       std::memcpy(&b[6002], "(c)QEL", 6);
     },
     kHeaderSize, 2},
    {"short VUN header", [](std::vector<uint8_t>& b) { b.resize(5000); }, kFileHeader, 2},
    {"more tracks than the handle", [](std::vector<uint8_t>& b) { (void)b; }, kTrackNumber, 1},
    {"no tracks", [](std::vector<uint8_t>& b) { b[32 + 16 + 8 + 8] = 0; }, kFileHeader, 2},
    {"track of three channels", [](std::vector<uint8_t>& b) { b[32 + 16 + 8 + 8 + 8 + 4] = 3; }, kFileHeader, 2},
    {"phrase beyond the file", [](std::vector<uint8_t>& b) { qel::StoreBe32(&b[32 + 4], 0x40000000); }, kFileHeader, 2},
    {"phrase inside the header", [](std::vector<uint8_t>& b) { qel::StoreBe32(&b[32], 2048); }, kFileHeader, 2},
    {"packet for a track beyond the file's",
     [](std::vector<uint8_t>& b) { b[DataPacket(b) + 8] = 5; }, kTrackNumber, 8},
    {"packet chunk size beyond any joint",
     [](std::vector<uint8_t>& b) { qel::StoreBe32(&b[DataPacket(b) + 4], 0x7FFFFFF0u); }, kTrackLength, 2},
    {"packet chunk size below its head",
     [](std::vector<uint8_t>& b) { qel::StoreBe32(&b[FirstPacket(b) + 4], 3); }, kTrackLength, 2},
    {"packet data longer than its chunk",
     [](std::vector<uint8_t>& b) { qel::StoreBe16(&b[DataPacket(b) + 10], 4000); }, kTrackLength, 2},
};

TEST(VunpDemux, LyingFilesEndInTheErrorStateWithTheirMessage) {
  const auto vun = MakeVun({1, 2}, 48000, {3000});
  for (const Lie& lie : kLies) {
    qeltest::MessageLog log;
    auto bytes = vun.bytes;
    lie.patch(bytes);
    DemuxRig rig(lie.capacity);
    rig.Load(bytes);
    EXPECT_EQ(rig.Run(true), VUNPDMX_STAT_ERROR) << lie.name;
    EXPECT_TRUE(Logged(log, lie.message)) << lie.name;
  }
}

TEST(VunpDemux, HeaderInfoReadsAVokHeaderFromMemory) {
  qeltest::MessageLog log;
  const auto vok = vuntest::FakeVok(2, 1234, 32000, 1);
  int32_t out[8];
  ASSERT_EQ(VOKT_GetHdrInfo(vok.data(), 40, out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 32000);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(out[4], 1234);
  auto vem = vok;
  vem[18] = 6;
  ASSERT_EQ(VOKT_GetHdrInfo(vem.data(), 40, out), 0);
  EXPECT_EQ(out[0], 2);

  auto shortField = vok;
  qel::StoreBe16(&shortField[2], 20);
  struct {
    const uint8_t* data;
    int32_t size;
    int32_t* out;
    const char* message;
  } const kCases[] = {
      {nullptr, 40, out, "E02041201: NULL pointer is passed.(VOKT_GetHdrInfo)"},
      {vok.data(), 40, nullptr, "E02041201: NULL pointer is passed.(VOKT_GetHdrInfo)"},
      {vok.data(), 3, out, "E02041201: Buffer size is too short.(VOKT_GetHdrInfo)"},
      {vok.data(), 39, out, "E02041201: Buffer size is too short.(VOKT_GetHdrInfo)"},
      {shortField.data(), 40, out, "E02041201: Buffer size is too short.(VOKT_GetHdrInfo)"},
      {vok.data() + 1, 39, out, "E02041201: Can not get header information.(VOKT_GetHdrInfo)"},
  };
  for (const auto& c : kCases) {
    log.clear();
    EXPECT_EQ(VOKT_GetHdrInfo(c.data, c.size, c.out), -1) << c.message;
    EXPECT_EQ(log.texts(), std::vector<std::string>{c.message});
  }
}

}  // namespace
