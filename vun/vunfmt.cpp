/*
 * Works out sizes bottom-up and converts the result to and from header bytes. A track's rate gives
 * its block samples, those give its block bytes, and the blocks of all tracks plus padding give a
 * phrase's size; phrase offsets are the running sum of sizes. VUN_ComputeLayout drives that chain
 * and must run after a change to rates, channels, counts, samples, alignment or block rate,
 * because VUN_FormatHeader writes the stored offsets and sizes as they stand. Nothing is kept
 * between calls: all state is in the caller's VunLayout.
 */
#include "vun/vunfmt.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"

namespace {

constexpr uint8_t kHeaderMagic[4] = {'V', 'U', 'N', 'F'};
constexpr uint8_t kTag[6] = {'(', 'c', ')', 'Q', 'E', 'L'};
// 6136: the size field leaves out the magic and itself.
constexpr uint32_t kHeaderChunkSize = VUN_HEADER_BYTES - 8;
constexpr uint32_t kPhraseRecordBytes = 16;
constexpr uint32_t kSongRecordBytes = 8;
constexpr uint32_t kTrackRecordBytes = 8;
constexpr uint32_t kTableHeadBytes = 8;  // count byte and seven reserved bytes
constexpr uint32_t kHeaderPacketBytes = VUN_PACKET_HEAD_BYTES + VUN_VOK_HEADER_BYTES;
constexpr uint32_t kFooterPacketBytes = VUN_PACKET_HEAD_BYTES + VUN_VOK_FOOTER_BYTES;

uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

}  // namespace

extern "C" {

uint32_t VUN_BlockSamples(uint32_t rate, double blockRate) {
  // Written as a negation so that NaN also gives 0, as zero and negative rates do.
  if (!(blockRate > 0.0)) return 0;
  double exact = static_cast<double>(rate) * (1.0 / blockRate);
  // The cap leaves room for the rounding up below, which would otherwise wrap past 32 bits. At 20
  // blocks a second, 44100 Hz gives 2205, rounded up to 69 frames or 2208 samples; 48000 Hz gives
  // exactly 2400.
  auto whole = static_cast<uint32_t>(std::min(exact, 4294967295.0 - VUN_SAMPLES_PER_FRAME));
  return CeilDiv(whole, VUN_SAMPLES_PER_FRAME) * VUN_SAMPLES_PER_FRAME;
}

uint32_t VUN_BlockBytes(uint32_t blockSamples, uint32_t channels) {
  // 2400 samples in stereo are 75 * 2 * 18 = 2700 bytes.
  return blockSamples / VUN_SAMPLES_PER_FRAME * channels * VUN_FRAME_BYTES;
}

uint32_t VUN_PadEnd(uint32_t end, uint32_t align) {
  if (align == 0) return end + VUN_END_CHUNK_HEAD_BYTES;
  // With align 2048, content ending at 2032 just fits the head and stops at 2048; ending at 2033
  // it moves on to 4096.
  return align * ((end + align + VUN_END_CHUNK_HEAD_BYTES - 1) / align);
}

// The sample count applies to every track, but each is cut by its own block length. For one stereo
// track at 48000 Hz, 5000 samples make two whole blocks (2 * 2716) and a rest of 200 samples in 7
// frames per channel (252 + 16); with 56 header and 34 end-record bytes that is 5790.
uint32_t VUN_PhraseContentBytes(const VunLayout* layout, uint32_t samples) {
  uint32_t tracks = std::min<uint32_t>(layout->numTracks, VUN_MAX_TRACKS);
  uint32_t bytes = kHeaderPacketBytes * tracks;
  for (uint32_t t = 0; t < tracks; ++t) {
    const VunTrack& track = layout->tracks[t];
    // A track with rate 0 has no blocks and would divide by zero below; its header and end-record
    // packets still count.
    if (track.blockSamples == 0) continue;
    uint32_t wholeBlocks = samples / track.blockSamples;
    uint32_t rest = samples - wholeBlocks * track.blockSamples;
    bytes += wholeBlocks * (track.blockBytes + VUN_PACKET_HEAD_BYTES);
    if (rest != 0) {
      bytes += CeilDiv(rest, VUN_SAMPLES_PER_FRAME) * track.channels * VUN_FRAME_BYTES + VUN_PACKET_HEAD_BYTES;
    }
  }
  return bytes + kFooterPacketBytes * tracks;
}

void VUN_ComputeLayout(VunLayout* layout) {
  layout->numTracks = static_cast<uint8_t>(std::min<uint32_t>(layout->numTracks, VUN_MAX_TRACKS));
  layout->numPhrases = std::min<uint32_t>(layout->numPhrases, VUN_MAX_PHRASES);
  layout->numSongs = std::min<uint32_t>(layout->numSongs, VUN_MAX_SONGS);
  // Covers all 32 slots, used or not, and comes before the phrases because their sizes are built
  // from these block sizes.
  for (VunTrack& track : layout->tracks) {
    track.blockSamples = VUN_BlockSamples(track.rate, layout->blockRate);
    track.blockBytes = VUN_BlockBytes(track.blockSamples, track.channels);
  }
  uint32_t offset = VUN_HEADER_BYTES;
  for (uint32_t p = 0; p < layout->numPhrases; ++p) {
    VunPhrase& phrase = layout->phrases[p];
    phrase.offset = offset;
    // Phrases start on boundaries, so padding the content alone pads the file position.
    phrase.size = VUN_PadEnd(VUN_PhraseContentBytes(layout, phrase.samples), layout->align);
    offset += phrase.size;
  }
}

void VUN_DefaultLayout(VunLayout* layout) {
  *layout = VunLayout{};
  layout->headerValue1 = 1;
  layout->headerValue2 = 0;
  layout->align = VUN_DEFAULT_ALIGN;
  layout->blockRate = VUN_DEFAULT_BLOCK_RATE;
  layout->numTracks = 1;
  layout->tracks[0].channels = 2;
  layout->tracks[0].rate = 48000;
  layout->numPhrases = 1;
  layout->phrases[0].samples = 0;
  layout->phrases[0].rate = 48000;
  layout->numSongs = 1;
  layout->songs[0] = VunSong{0, 1, 0, 1};
  // The empty phrase holds 56 + 34 = 90 bytes of packets, so it is padded to 2048 and starts at
  // 6144.
  VUN_ComputeLayout(layout);
}

void VUN_FormatHeader(const VunLayout* layout, uint8_t* out) {
  using namespace qel;
  // Reserved bytes and unused table space are never written later, so they stay zero from here.
  std::memset(out, 0, VUN_HEADER_BYTES);
  std::memcpy(out, kHeaderMagic, 4);
  StoreBe32(out + 4, kHeaderChunkSize);
  out[8] = layout->headerValue1;
  out[9] = layout->headerValue2;
  StoreBe16(out + 10, static_cast<uint16_t>(layout->blockRate));
  StoreBe32(out + 12, layout->align);
  uint32_t phrases = std::min<uint32_t>(layout->numPhrases, VUN_MAX_PHRASES);
  StoreBe16(out + 24, static_cast<uint16_t>(phrases));
  // The three tables are packed back to back, so the song and track tables move with the counts
  // before them; VUN_ParseHeader must walk them in this same order.
  uint8_t* p = out + 32;
  for (uint32_t i = 0; i < phrases; ++i, p += kPhraseRecordBytes) {
    const VunPhrase& phrase = layout->phrases[i];
    StoreBe32(p, phrase.offset);
    StoreBe32(p + 4, phrase.size);
    StoreBe32(p + 8, phrase.samples);
    StoreBe32(p + 12, phrase.rate);
  }
  uint32_t songs = std::min<uint32_t>(layout->numSongs, VUN_MAX_SONGS);
  p[0] = static_cast<uint8_t>(songs);
  p += kTableHeadBytes;
  for (uint32_t i = 0; i < songs; ++i, p += kSongRecordBytes) {
    const VunSong& song = layout->songs[i];
    StoreBe16(p, song.beginPhrase);
    StoreBe16(p + 2, song.endPhrase);
    StoreBe16(p + 4, song.loopStart);
    StoreBe16(p + 6, song.loopEnd);
  }
  uint32_t tracks = std::min<uint32_t>(layout->numTracks, VUN_MAX_TRACKS);
  p[0] = static_cast<uint8_t>(tracks);
  p += kTableHeadBytes;
  for (uint32_t i = 0; i < tracks; ++i, p += kTrackRecordBytes) {
    StoreBe32(p, layout->tracks[i].rate);
    p[4] = layout->tracks[i].channels;
  }
  // Full tables end at byte 6096, 42 short of the tag, so the phrase limit can grow by only two
  // records before they would reach it.
  std::memcpy(out + VUN_TAG_OFFSET, kTag, sizeof kTag);
}

int32_t VUN_ParseHeader(const uint8_t* bytes, int32_t length, VunLayout* layout) {
  using namespace qel;
  if (bytes == nullptr || layout == nullptr || length < VUN_HEADER_BYTES) return -1;
  if (std::memcmp(bytes, kHeaderMagic, 4) != 0 || LoadBe32(bytes + 4) != kHeaderChunkSize) return -1;
  if (std::memcmp(bytes + VUN_TAG_OFFSET, kTag, sizeof kTag) != 0) return -1;
  // Filled locally and copied out at the end, so a rejected header leaves the caller's layout
  // untouched.
  VunLayout out{};
  out.headerValue1 = bytes[8];
  out.headerValue2 = bytes[9];
  out.blockRate = LoadBe16(bytes + 10);
  out.align = LoadBe32(bytes + 12);
  out.numPhrases = LoadBe16(bytes + 24);
  if (out.blockRate <= 0.0 || out.numPhrases > VUN_MAX_PHRASES) return -1;
  const uint8_t* p = bytes + 32;
  for (uint32_t i = 0; i < out.numPhrases; ++i, p += kPhraseRecordBytes) {
    out.phrases[i] = VunPhrase{LoadBe32(p), LoadBe32(p + 4), LoadBe32(p + 8), LoadBe32(p + 12)};
  }
  out.numSongs = p[0];
  // Each count is checked before its loop, which keeps both the array index and the read position
  // in bounds.
  if (out.numSongs > VUN_MAX_SONGS) return -1;
  p += kTableHeadBytes;
  for (uint32_t i = 0; i < out.numSongs; ++i, p += kSongRecordBytes) {
    out.songs[i] = VunSong{LoadBe16(p), LoadBe16(p + 2), LoadBe16(p + 4), LoadBe16(p + 6)};
  }
  out.numTracks = p[0];
  if (out.numTracks > VUN_MAX_TRACKS) return -1;
  p += kTableHeadBytes;
  for (uint32_t i = 0; i < out.numTracks; ++i, p += kTrackRecordBytes) {
    out.tracks[i].rate = LoadBe32(p);
    out.tracks[i].channels = p[4];
    // Block sizes are not in the file and are derived again here, whereas phrase offsets and sizes
    // are taken as stored.
    out.tracks[i].blockSamples = VUN_BlockSamples(out.tracks[i].rate, out.blockRate);
    out.tracks[i].blockBytes = VUN_BlockBytes(out.tracks[i].blockSamples, out.tracks[i].channels);
  }
  if (p > bytes + VUN_TAG_OFFSET) return -1;
  *layout = out;
  return 0;
}

}  // extern "C"
