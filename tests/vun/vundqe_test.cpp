/*
 * Drives the VUN multiplexer through MuxRig and judges it by the bytes it puts out. A test that
 * produces a file configures tracks and phrases, queues fake VOK streams and starts the handle.
 * Then input is fed, VUNDQE_ExecServer is called and the output drained, by Run or by hand where
 * the state between two calls matters. The result is checked by WalkVun or compared with the file
 * of a second, well-fed rig. Logged messages are compared too, so a step that waits can be told
 * from one that did its work.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/message_log.h"
#include "vun/mux_rig.h"
#include "vun/vun_walk.h"
#include "vun/vundqe.h"

namespace {

using vuntest::FakeVok;
using vuntest::MuxRig;
using vuntest::WalkVun;

// Compared as a whole string, so the text has to match the library's message exactly.
const char kNoHeader[] = "E03042402 vundqe_extract_header: can't find CTRL_CODE";
const char kNoFooter[] = "E03042403 vundqe_extract_footer: can't find CTRL_CODE";

// Queues one fake stream per phrase and track; returns them as [phrase][track].
std::vector<std::vector<std::vector<uint8_t>>> QueueStreams(MuxRig& rig, const std::vector<int>& channels,
                                                            uint32_t rate, const std::vector<uint32_t>& phrases) {
  std::vector<std::vector<std::vector<uint8_t>>> streams(phrases.size());
  // Phrases are the outer loop because a track has a single queue: its streams must lie there back
  // to back in phrase order.
  for (size_t p = 0; p < phrases.size(); ++p) {
    for (size_t t = 0; t < channels.size(); ++t) {
      // The seed differs for every phrase and track (40 is more than the 32 tracks used at most),
      // so data put into the wrong track or phrase shows up as a mismatch.
      streams[p].push_back(FakeVok(channels[t], phrases[p], rate, static_cast<uint8_t>(p * 40 + t)));
      rig.Queue(static_cast<int>(t), streams[p][t]);
    }
  }
  return streams;
}

struct MuxCase {
  const char* name;
  std::vector<int> channels;
  uint32_t rate;
  std::vector<uint32_t> phrases;
};

TEST(VunMux, WritesEveryPhraseAsTheLayoutSays) {
  // A block is 2208 samples at 44100 Hz, so the phrases of the third case take 3, 2 and 1 blocks
  // and start at block numbers 0, 3 and 5. That shows the numbers don't restart with a phrase.
  const MuxCase cases[] = {
      {"whole blocks", {2}, 48000, {2400 * 3}},
      {"shorter than a block", {2, 2}, 48000, {100}},
      {"block numbers run on", {2}, 44100, {2208 * 2 + 5, 3000, 2208}},
      {"mono and stereo", {1, 2}, 22050, {1120 * 2 + 64, 31}},
      {"32 stereo tracks", std::vector<int>(32, 2), 44100, {5000, 2208}},
  };
  for (const MuxCase& c : cases) {
    SCOPED_TRACE(c.name);
    qeltest::MessageLog log;
    MuxRig rig(static_cast<int>(c.channels.size()));
    rig.Configure(c.channels, c.rate, c.phrases);
    auto streams = QueueStreams(rig, c.channels, c.rate, c.phrases);
    VUNDQE_Start(rig.mux());
    ASSERT_TRUE(rig.Run());
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.texts().empty()) << log.texts().front();

    auto w = WalkVun(rig.file());
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.phrases.size(), c.phrases.size());
    const VunLayout* layout = VUNDQE_GetLayout(rig.mux());
    // The last phrase's offset plus size is the end of the file, padding included.
    EXPECT_EQ(rig.file().size(), layout->phrases[c.phrases.size() - 1].offset + layout->phrases[c.phrases.size() - 1].size);
    EXPECT_EQ(VUNDQE_GetBytesWritten(rig.mux()), rig.file().size());
    for (size_t p = 0; p < c.phrases.size(); ++p) {
      const auto& ph = w.phrases[p];
      uint32_t blockSamples = layout->tracks[0].blockSamples;
      EXPECT_EQ(ph.blocks, (c.phrases[p] + blockSamples - 1) / blockSamples);
      for (size_t t = 0; t < c.channels.size(); ++t) {
        EXPECT_EQ(ph.streams[t], streams[p][t]) << "phrase " << p << " track " << t;
        // Every data packet holds whole groups of this track; only the last may be short.
        uint32_t group = 18u * static_cast<uint32_t>(c.channels[t]);
        // Counts down the 32-sample groups still expected. At 22050 Hz a phrase of 2304 samples
        // has 72 groups, and with 35 to a block its packets hold 35, 35 and 2.
        uint32_t groupsLeft = (c.phrases[p] + 31) / 32;
        // The first row of packets holds the headers and the last the end records, so the walk
        // starts one row in and stops one row early. With 2 tracks and 3 blocks there are 10
        // packets, and track 1's data is at 3, 5 and 7.
        for (size_t i = c.channels.size() + t; i + c.channels.size() < ph.packets.size(); i += c.channels.size()) {
          uint32_t want = std::min(groupsLeft, blockSamples / 32);
          EXPECT_EQ(ph.packets[i].data.size(), want * group);
          groupsLeft -= want;
        }
        EXPECT_EQ(groupsLeft, 0u);
      }
    }
  }
}

TEST(VunMux, ContentEndingOnTheBoundaryKeepsRecordedOffsetsTrue) {
  // Find a mono phrase length whose content is a whole number of 2048-byte units.
  MuxRig rig(1);
  // The empty phrase only serves to set rate and channels, which the search below needs to compute
  // content sizes.
  rig.Configure({1}, 48000, {0});
  // Points at the handle's own layout, so the values read after the second Configure are the new
  // ones.
  const VunLayout* layout = VUNDQE_GetLayout(rig.mux());
  // The search stops at 3393 samples: 56 + 34 bytes for header and end record, 1366 for one whole
  // block, 32 * 18 + 16 for the short one, 2048 in all.
  uint32_t n = 1;
  while (VUN_PhraseContentBytes(layout, n) % 2048 != 0) ++n;
  rig.Configure({1}, 48000, {n, 500});
  // No room is left for an end chunk in the last unit, so a whole further unit is added: 2048
  // becomes 4096.
  EXPECT_EQ(layout->phrases[0].size, VUN_PhraseContentBytes(layout, n) + 2048);
  QueueStreams(rig, {1}, 48000, {n, 500});
  VUNDQE_Start(rig.mux());
  ASSERT_TRUE(rig.Run());
  auto w = WalkVun(rig.file());
  EXPECT_EQ(w.error, "");  // the walk checks every phrase offset against the table
}

TEST(VunMux, HeadersArrivingLateAreWaitedFor) {
  qeltest::MessageLog log;
  MuxRig rig(2);
  rig.Configure({2, 1}, 48000, {3000});
  QueueStreams(rig, {2, 1}, 48000, {3000});
  VUNDQE_Start(rig.mux());
  VUNDQE_ExecServer();  // header chunk needs no input
  rig.Drain();
  ASSERT_EQ(rig.file().size(), 6144u);
  rig.Feed(0);
  rig.Feed(1, 39);  // one byte short of track 1's header
  // Each call retries the same step and logs once, hence three equal messages and no new bytes.
  for (int i = 0; i < 3; ++i) VUNDQE_ExecServer();
  rig.Drain();
  EXPECT_EQ(rig.file().size(), 6144u);
  EXPECT_EQ(log.texts(), std::vector<std::string>(3, kNoHeader));
  ASSERT_TRUE(rig.Run());
  EXPECT_EQ(WalkVun(rig.file()).error, "");
}

TEST(VunMux, OneEndRecordACallLaterHoldsTheEndStep) {
  qeltest::MessageLog log;
  MuxRig rig(2);
  rig.Configure({2, 2}, 48000, {2400, 100});
  auto streams = QueueStreams(rig, {2, 2}, 48000, {2400, 100});
  VUNDQE_Start(rig.mux());
  rig.Feed(0);
  rig.Feed(1, streams[0][1].size() - 1);  // track 1's first end record is missing a byte
  // More calls than the steps before the end records need; the handle is then stuck on track 1's
  // record, and the messages logged on the way are cleared.
  for (int i = 0; i < 6; ++i) {
    VUNDQE_ExecServer();
    rig.Drain();
  }
  size_t before = rig.file().size();
  log.clear();
  VUNDQE_ExecServer();
  rig.Drain();
  EXPECT_EQ(rig.file().size(), before);
  EXPECT_EQ(log.texts(), std::vector<std::string>{kNoFooter});
  // Run feeds the missing byte first, and the held step then goes through.
  ASSERT_TRUE(rig.Run());
  auto w = WalkVun(rig.file());
  ASSERT_EQ(w.error, "");
  EXPECT_EQ(w.phrases[1].streams[1], streams[1][1]);
}

TEST(VunMux, StopEndsTheHandleAtItsNextStep) {
  MuxRig rig(1);
  rig.Configure({2}, 48000, {48000, 48000});
  QueueStreams(rig, {2}, 48000, {48000, 48000});
  VUNDQE_Start(rig.mux());
  // The queue holds 108116 bytes, and four feeds into a 20480-byte ring can't move them all, so
  // the file is still incomplete when the stop comes.
  for (int i = 0; i < 4; ++i) {
    rig.FeedAll();
    VUNDQE_ExecServer();
    rig.Drain();
  }
  size_t before = rig.file().size();
  VUNDQE_Stop(rig.mux());
  rig.FeedAll();
  VUNDQE_ExecServer();
  rig.Drain();
  EXPECT_EQ(VUNDQE_GetStat(rig.mux()), VUNDQE_STAT_FINISHED);
  EXPECT_EQ(rig.file().size(), before);
}

TEST(VunMux, AFullOutputNeverHoldsHalfAStep) {
  const std::vector<int> channels{2, 1, 2};
  const std::vector<uint32_t> phrases{2400 * 2 + 10, 700};
  // Where the steps end in the complete file.
  MuxRig reference(3);
  reference.Configure(channels, 48000, phrases);
  QueueStreams(reference, channels, 48000, phrases);
  VUNDQE_Start(reference.mux());
  // File sizes seen after each call of a rig that is always drained; 0 covers a rig that has
  // written nothing yet.
  std::set<size_t> stepEnds{0};
  while (VUNDQE_GetStat(reference.mux()) != VUNDQE_STAT_FINISHED) {
    reference.FeedAll();
    VUNDQE_ExecServer();
    reference.Drain();
    stepEnds.insert(reference.file().size());
  }

  // An output ring that holds about one step, drained only now and then.
  MuxRig rig(3, 20480, 8192);
  // A row of blocks here takes 2700 + 1350 + 2700 bytes plus three 16-byte heads, 6798 in all, so
  // a second row can't fit into the 8192-byte ring until the first is drained.
  rig.Configure(channels, 48000, phrases);
  QueueStreams(rig, channels, 48000, phrases);
  VUNDQE_Start(rig.mux());
  for (int call = 0; call < 5000 && VUNDQE_GetStat(rig.mux()) != VUNDQE_STAT_FINISHED; ++call) {
    rig.FeedAll();
    VUNDQE_ExecServer();
    // Drained bytes plus those still in the ring, so the sum doesn't depend on when Drain was
    // called.
    size_t written = rig.file().size() + static_cast<size_t>(rig.OutputBytes());
    ASSERT_EQ(stepEnds.count(written), 1u) << "call " << call << " stopped inside a step at " << written;
    if (call % 3 == 2) rig.Drain();
  }
  rig.Drain();
  EXPECT_EQ(VUNDQE_GetStat(rig.mux()), VUNDQE_STAT_FINISHED);
  EXPECT_EQ(rig.file(), reference.file());
}

TEST(VunMux, InputTricklingInGivesTheSameFile) {
  const std::vector<int> channels{2, 1};
  const std::vector<uint32_t> phrases{2400 * 3 + 7, 2400};
  MuxRig reference(2);
  reference.Configure(channels, 48000, phrases);
  QueueStreams(reference, channels, 48000, phrases);
  VUNDQE_Start(reference.mux());
  ASSERT_TRUE(reference.Run());

  // 50 and 77 bytes per call: groups and end records arrive in pieces.
  MuxRig rig(2, 4096);
  rig.Configure(channels, 48000, phrases);
  QueueStreams(rig, channels, 48000, phrases);
  VUNDQE_Start(rig.mux());
  for (int call = 0; call < 100000 && VUNDQE_GetStat(rig.mux()) != VUNDQE_STAT_FINISHED; ++call) {
    // A stereo group is 36 bytes, so 50 bytes bring one group and part of the next.
    rig.Feed(0, 50);
    rig.Feed(1, 77);
    VUNDQE_ExecServer();
    rig.Drain();
  }
  EXPECT_EQ(rig.file(), reference.file());
}

TEST(VunMux, ReportsMismatchedTracksAndGoesOn) {
  qeltest::MessageLog log;
  MuxRig rig(2);
  rig.Configure({1, 1}, 48000, {64});
  rig.Queue(0, FakeVok(1, 64, 48000, 1));
  rig.Queue(1, FakeVok(1, 96, 48000, 2, 20));  // another total and a 20-byte end record
  VUNDQE_Start(rig.mux());
  ASSERT_TRUE(rig.Run(20));
  // The list is compared whole: order matters, and each message may come only once.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"E03042405 vundqe_mux_vokhd: Number of samples is not same",
                                                   "E03042411 vundqe_mux_vokft: Footer length is not same",
                                                   "E03042412 vundqe_mux_vokft: Footer length is not same"}));
  EXPECT_EQ(WalkVun(rig.file()).error, "");  // the end chunk still pads to the boundary
}

TEST(VunMux, PoolOfFourAndSettersOutsideTheTables) {
  MuxRig rig(2);
  std::vector<VunMuxHandle*> more;
  DqHandle inputs[2] = {rig.input(0), rig.input(1)};
  // These handles share the rig's joints, even using an input as output. That does no harm because
  // they are destroyed without ever being stepped.
  for (int i = 0; i < 3; ++i) more.push_back(VUNDQE_Create(2, inputs, rig.input(0)));
  for (VunMuxHandle* h : more) EXPECT_NE(h, nullptr);
  // The rig's own handle and the three above fill the pool.
  EXPECT_EQ(VUNDQE_Create(2, inputs, rig.input(0)), nullptr);
  for (VunMuxHandle* h : more) VUNDQE_Destroy(h);

  // Read again after the setters below, so a refused value must leave the layout as it was.
  const VunLayout* l = VUNDQE_GetLayout(rig.mux());
  EXPECT_EQ(l->numTracks, 1);
  EXPECT_EQ(l->tracks[0].channels, 2);
  EXPECT_EQ(l->tracks[0].rate, 48000u);
  EXPECT_EQ(l->numSongs, 1u);
  VUNDQE_SetNumSongs(rig.mux(), 5);
  VUNDQE_SetNumTracks(rig.mux(), 3);  // only two inputs
  VUNDQE_SetNumPhrases(rig.mux(), 361);
  VUNDQE_SetTrackRate(rig.mux(), 2, 44100);
  EXPECT_EQ(l->numSongs, 1u);
  EXPECT_EQ(l->numTracks, 1);
  EXPECT_EQ(l->numPhrases, 1u);
  EXPECT_EQ(l->tracks[2].rate, 0u);
  EXPECT_EQ(VUNDQE_GetStat(nullptr), 0);
  VUNDQE_SetTrackRate(rig.mux(), 0, 22050);  // a setter recomputes the layout
  EXPECT_EQ(l->tracks[0].blockSamples, 1120u);
}

}  // namespace
