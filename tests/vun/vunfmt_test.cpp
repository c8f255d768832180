/*
 * Checks the arithmetic of the VUN layout and the header chunk's bytes, without running a
 * multiplexer. MakeLayout starts from the defaults, enters tracks and phrases and has
 * VUN_ComputeLayout fill in sizes and offsets. The tests compare these with sums worked out by
 * hand, then format such a layout, read it field by field and parse it back. Damaged copies of a
 * good header must be refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/endian.h"
#include "vun/vunfmt.h"

namespace {

// Offset and size of each phrase go in as 0, since VUN_ComputeLayout derives them from samples,
// rate and tracks. It has to run last, after every input is set.
VunLayout MakeLayout(const std::vector<int>& channels, uint32_t rate, const std::vector<uint32_t>& phrases) {
  VunLayout l;
  VUN_DefaultLayout(&l);
  l.numTracks = static_cast<uint8_t>(channels.size());
  for (size_t t = 0; t < channels.size(); ++t) {
    l.tracks[t].channels = static_cast<uint8_t>(channels[t]);
    l.tracks[t].rate = rate;
  }
  l.numPhrases = static_cast<uint32_t>(phrases.size());
  for (size_t p = 0; p < phrases.size(); ++p) l.phrases[p] = VunPhrase{0, 0, phrases[p], rate};
  VUN_ComputeLayout(&l);
  return l;
}

TEST(VunLayout, BlockSizesFollowTheRate) {
  struct Row {
    uint32_t rate;
    uint32_t blockSamples;
    uint32_t stereoBlockBytes;
  };
  // A block is a twentieth of a second rounded up to whole groups of 32 samples: 44100 / 20 = 2205
  // becomes 69 groups, 2208 samples. A group takes 18 bytes per channel.
  const Row rows[] = {{48000, 2400, 75 * 36}, {44100, 2208, 69 * 36}, {22050, 1120, 35 * 36},
                      {32000, 1600, 50 * 36}, {8000, 416, 13 * 36}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    uint32_t samples = VUN_BlockSamples(r.rate, 20.0);
    EXPECT_EQ(samples, r.blockSamples);
    EXPECT_EQ(VUN_BlockBytes(samples, 2), r.stereoBlockBytes);
    EXPECT_EQ(VUN_BlockBytes(samples, 1), r.stereoBlockBytes / 2);
  }
}

TEST(VunLayout, PhraseSizeCountsPacketsAndPadsToTheAlignment) {
  // One stereo and one mono track at 44100 Hz: whole blocks of 2484 and 1242 bytes.
  VunLayout l = MakeLayout({2, 1}, 44100, {2208 * 3, 100, 2208 * 2 + 33});
  // Per track there is a header packet of 40 + 16 bytes and an end-record packet of 18 + 16. q
  // counts whole blocks, and restGroups the groups of a short last block, which is left out when
  // it would be empty.
  auto content = [](uint32_t q, uint32_t restGroups) {
    uint32_t c = 56 * 2 + q * ((2484 + 16) + (1242 + 16)) + 34 * 2;
    if (restGroups) c += restGroups * 36 + 16 + restGroups * 18 + 16;
    return c;
  };
  EXPECT_EQ(VUN_PhraseContentBytes(&l, 2208 * 3), content(3, 0));  // no short last block
  EXPECT_EQ(VUN_PhraseContentBytes(&l, 100), content(0, 4));       // one packet per track
  EXPECT_EQ(VUN_PhraseContentBytes(&l, 2208 * 2 + 33), content(2, 2));
  // Phrases follow the header and each other without gaps. The first has 11454 bytes of content
  // and takes 12288, so the second starts at 18432.
  uint32_t offset = VUN_HEADER_BYTES;
  for (uint32_t p = 0; p < l.numPhrases; ++p) {
    uint32_t c = VUN_PhraseContentBytes(&l, l.phrases[p].samples);
    EXPECT_EQ(l.phrases[p].offset, offset);
    EXPECT_EQ(l.phrases[p].size % 2048, 0u);
    EXPECT_GE(l.phrases[p].size, c + 16);  // room for the end chunk's head
    EXPECT_LT(l.phrases[p].size, c + 16 + 2048);
    offset += l.phrases[p].size;
  }
}

TEST(VunLayout, ContentEndingOnTheBoundaryGetsAWholeEndChunk) {
  EXPECT_EQ(VUN_PadEnd(4096, 2048), 6144u);  // a whole alignment of end chunk
  EXPECT_EQ(VUN_PadEnd(4095, 2048), 6144u);  // 1 byte is too little for the chunk head
  // The content plus a 16-byte chunk head is rounded up, so 4080 just fits into 4096.
  EXPECT_EQ(VUN_PadEnd(4096 - 16, 2048), 4096u);
  EXPECT_EQ(VUN_PadEnd(4096 - 17, 2048), 4096u);
  EXPECT_EQ(VUN_PadEnd(4096 - 15, 2048), 6144u);
}

TEST(VunHeader, FormatsEveryFieldAndParsesBack) {
  VunLayout l = MakeLayout({2, 1, 2}, 48000, {1000, 48000, 7});
  std::vector<uint8_t> h(VUN_HEADER_BYTES);
  VUN_FormatHeader(&l, h.data());
  EXPECT_EQ(std::memcmp(h.data(), "VUNF", 4), 0);
  // The chunk size leaves out the 8 bytes of magic and size: 6144 - 8.
  EXPECT_EQ(qel::LoadBe32(&h[4]), 6136u);
  EXPECT_EQ(h[8], 1);
  EXPECT_EQ(h[9], 0);
  EXPECT_EQ(qel::LoadBe16(&h[10]), 20);
  EXPECT_EQ(qel::LoadBe32(&h[12]), 2048u);
  EXPECT_EQ(qel::LoadBe16(&h[24]), 3);
  EXPECT_EQ(qel::LoadBe32(&h[32]), 6144u);
  EXPECT_EQ(qel::LoadBe32(&h[36]), l.phrases[0].size);
  EXPECT_EQ(qel::LoadBe32(&h[40]), 1000u);
  EXPECT_EQ(qel::LoadBe32(&h[44]), 48000u);
  // The phrase table has 16 bytes per phrase, so whatever follows it moves with the phrase count;
  // with three phrases this is byte 80.
  const uint8_t* songs = &h[32 + 3 * 16];
  EXPECT_EQ(songs[0], 1);
  EXPECT_EQ(qel::LoadBe16(songs + 8), 0);
  EXPECT_EQ(qel::LoadBe16(songs + 10), 1);
  EXPECT_EQ(qel::LoadBe16(songs + 12), 0);
  EXPECT_EQ(qel::LoadBe16(songs + 14), 1);
  const uint8_t* tracks = songs + 16;
  EXPECT_EQ(tracks[0], 3);
  EXPECT_EQ(qel::LoadBe32(tracks + 8), 48000u);
  EXPECT_EQ(tracks[12], 2);
  EXPECT_EQ(tracks[20], 1);
  // From the end of the third track's 8-byte entry, at byte 128, to the tag everything must be
  // zero.
  for (size_t i = static_cast<size_t>(tracks + 8 + 24 - h.data()); i < 6138; ++i) ASSERT_EQ(h[i], 0) << i;
  EXPECT_EQ(std::memcmp(&h[6138], "(c)QEL", 6), 0);

  VunLayout back;
  ASSERT_EQ(VUN_ParseHeader(h.data(), VUN_HEADER_BYTES, &back), 0);
  EXPECT_EQ(back.numTracks, 3);
  EXPECT_EQ(back.numPhrases, 3u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(back.phrases[p].offset, l.phrases[p].offset);
    EXPECT_EQ(back.phrases[p].size, l.phrases[p].size);
  }
  // 75 groups of 18 bytes for the mono track.
  EXPECT_EQ(back.tracks[1].blockBytes, 75u * 18);
}

TEST(VunHeader, ParseRefusesWhatIsNotAHeaderChunk) {
  VunLayout l = MakeLayout({2}, 48000, {1000});
  std::vector<uint8_t> good(VUN_HEADER_BYTES);
  VUN_FormatHeader(&l, good.data());
  struct Row {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // Each row changes a single byte. The size 6136 (0x17F8) becomes 0x1700, and the phrase count 1
  // becomes 0x0201, which is 513.
  const Row rows[] = {{"magic", 0, 'X'}, {"chunk size", 7, 0}, {"tag", 6140, 'x'}, {"phrase count", 24, 0x02}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> bad = good;
    bad[r.at] = r.value;
    VunLayout out;
    EXPECT_EQ(VUN_ParseHeader(bad.data(), VUN_HEADER_BYTES, &out), -1);
  }
  VunLayout out;
  // The header itself is good here; the buffer is just one byte too short.
  EXPECT_EQ(VUN_ParseHeader(good.data(), VUN_HEADER_BYTES - 1, &out), -1);
}

}  // namespace
