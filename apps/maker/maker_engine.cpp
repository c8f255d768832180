/*
 * Encodes equally long sound tracks, phrase by phrase, into one interleaved file in many small
 * steps. Start checks the input, builds the rings, encoders and multiplexer and begins the output;
 * each Tick then moves samples from the wave readers through the channel rings, encoders, track
 * rings, multiplexer and output ring to the file. Tracks step to their next phrase independently,
 * while progress follows the first track alone. Failures go through Fail, which clears the slots,
 * so a Slot reference must not be used after it. Release undoes whatever has been built so far.
 */
#include "apps/maker/maker_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "apps/maker/maker_text.h"
#include "audiofile/brok.h"
#include "codec/vok/vokenc.h"
#include "platform/console.h"
#include "platform/file.h"
#include "runtime/dqrbf.h"
#include "runtime/qelerr.h"
#include "vun/vundqe.h"

namespace qel::maker {

namespace {

constexpr size_t kMaxMuxMessages = 64;
constexpr int32_t kBitsPerSample = 4;

// Why an input cannot be opened (errno; EINVAL for a folder or a device), or 0.
int OpenError(const std::string& path) {
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  const int fd = qel::PlatFileOpenRead(path.c_str(), &why);
  if (fd >= 0) {
    qel::PlatFileClose(fd);
    return 0;
  }
  const int error = errno;
  if (why == qel::PlatOpenError::kNotRegular) return EINVAL;
  // A failure with errno at 0 becomes EIO, because the caller reads 0 as a file that opens.
  return error != 0 ? error : EIO;
}

}  // namespace

struct EncodeEngine::Slot {
  TrackRow track;
  BrokHandle file = nullptr;
  std::vector<uint8_t> inMemory[2];
  std::vector<uint8_t> outMemory;
  DqHandle in[2] = {nullptr, nullptr};
  DqHandle out = nullptr;
  VokEncHandle* encoder = nullptr;
  size_t phrase = 0;       // index of the phrase being encoded
  bool done = false;       // every phrase's end record written
  uint32_t fedFrames = 0;  // sample frames read from the file
  uint32_t taken = 0;      // samples the current encoder has taken
};

EncodeEngine::EncodeEngine() {
  DQRBF_Init();
  VOKENC_Init();
  VUNDQE_Init();
  outputMemory_.resize(kOutputRingBytes + kExtraBytes);
}

EncodeEngine::~EncodeEngine() {
  if (state_ == State::kEncoding) Cancel();
  Release();
  VUNDQE_Finish();
  VOKENC_Finish();
  DQRBF_Finish();
}

// Kept for the dialog and passed on to the process-wide reporting, like every library's.
void EncodeEngine::OnMuxMessage(void* obj, const char* text) {
  auto* self = static_cast<EncodeEngine*>(obj);
  if (self->muxMessages_.size() < kMaxMuxMessages) self->muxMessages_.emplace_back(text);
  QELERR_ReportCopy(text);
}

std::string EncodeEngine::WriteFailure() const {
  return Format(kMsgCannotWriteOutput, outputPath_.c_str()) + "\n" + PlatFailureLine(outputPath_, file_.error());
}

// Returns false so that callers can write return Fail(...). The text is passed by value and is
// complete before Release runs, which lets callers build it from slot paths and file_.error().
bool EncodeEngine::Fail(std::string text) {
  error_ = std::move(text);
  Release();  // abandons the unfinished output: the old file stays as it was
  state_ = State::kFailed;
  return false;
}

// Both channel rings are made even for a mono track, since the channel count is settled only later
// in Start. On false, the handles made so far stay in slots_ and the Release in Fail destroys
// them.
bool EncodeEngine::CreateBuffers(int tracks) {
  slots_.resize(static_cast<size_t>(tracks));
  for (Slot& slot : slots_) {
    for (int ch = 0; ch < 2; ++ch) {
      slot.inMemory[ch].assign(kChannelRingBytes + kExtraBytes, 0);
      slot.in[ch] = DQRBF_Create(slot.inMemory[ch].data(), kChannelRingBytes, kExtraBytes);
    }
    slot.outMemory.assign(kTrackRingBytes + kExtraBytes, 0);
    slot.out = DQRBF_Create(slot.outMemory.data(), kTrackRingBytes, kExtraBytes);
    if (slot.in[0] == nullptr || slot.in[1] == nullptr || slot.out == nullptr) return false;
  }
  output_ = DQRBF_Create(outputMemory_.data(), kOutputRingBytes, kExtraBytes);
  return output_ != nullptr;
}

// Runs for the first phrase from Start and for later ones from NextPhrases. The new encoder uses
// the same rings, so samples already fed past the old phrase's end are its first input.
bool EncodeEngine::StartPhraseEncoder(Slot& slot, int track) {
  if (slot.encoder != nullptr) VOKENC_Destroy(slot.encoder);
  // One input per channel: the encoder writes a frame for every input it has.
  slot.encoder = VOKENC_Create(slot.track.channels, slot.in, slot.out);
  if (slot.encoder == nullptr) return Fail(Format(kMsgCannotCreateEncoder, track + 1));
  VOKENC_SetSampleRate(slot.encoder, slot.track.rate);
  VOKENC_SetHeaderOffset(slot.encoder, static_cast<uint32_t>(VOKENC_CalcHeaderOffset(0, 0, 4, 4)));
  VOKENC_SetNumChannels(slot.encoder, slot.track.channels);
  VOKENC_SetBitsPerSample(slot.encoder, kBitsPerSample);
  // The phrase length is what makes an encoder end, and NextPhrases waits for that end.
  VOKENC_SetTotalSamples(slot.encoder, phrases_[slot.phrase].length);
  VOKENC_Start(slot.encoder);
  slot.taken = 0;
  return true;
}

bool EncodeEngine::Start(const std::vector<TrackRow>& tracks, const std::vector<Phrase>& phrases,
                         const std::string& outputPath) {
  Release();
  state_ = State::kEncoding;
  error_.clear();
  muxMessages_.clear();
  bytesWritten_ = 0;
  finishedSamples_ = 0;
  progress_ = 0;
  outputPath_ = outputPath;
  phrases_ = phrases;
  if (tracks.empty() || tracks.size() > static_cast<size_t>(TrackList::kMaxTracks)) return Fail(kMsgNoSoundFile);
  if (phrases.empty() || phrases.size() > static_cast<size_t>(kMaxPhrases)) {
    return Fail(Format(kMsgTooManyPhrases, static_cast<int>(phrases.size())));
  }
  totalSamples_ = tracks[0].samples;
  // An empty track would give a file of phrase tables and no sound.
  if (totalSamples_ == 0) return Fail(Format(kMsgNoSamples, tracks[0].path.c_str()));

  if (!CreateBuffers(static_cast<int>(tracks.size()))) return Fail(Format(kMsgCannotCreateEncoder, 1));
  for (size_t t = 0; t < tracks.size(); ++t) {
    Slot& slot = slots_[t];
    slot.track = tracks[t];
    if (const int error = OpenError(tracks[t].path); error != 0) {
      return Fail(Format(kMsgCannotOpenInput, tracks[t].path.c_str()) + "\n" + PlatFailureLine(tracks[t].path, error));
    }
    // OpenError ran first to get the system's reason. A null here means that the file could be
    // opened but BROK refused it, so no reason line is added.
    slot.file = BROK_OpenRead(tracks[t].path.c_str());
    if (slot.file == nullptr) return Fail(Format(kMsgCannotOpenInput, tracks[t].path.c_str()));
    // The file may have changed since it was added: it must still match the list.
    int32_t channels = BROK_GetNumChannels(slot.file);
    if (BROK_GetSampleRate(slot.file) != static_cast<int32_t>(tracks[0].rate) ||
        BROK_GetNumSamples(slot.file) != static_cast<int32_t>(tracks[0].samples) || channels < 1) {
      return Fail(Format(kMsgCannotReadInput, tracks[t].path.c_str()));
    }
    slot.track.channels = std::min(channels, 2);
    // The multiplexer takes a whole block of a track from its buffer at once; below the
    // block rate a block holds no sample and the multiplexer would never move on.
    uint32_t blockSamples = VUN_BlockSamples(slot.track.rate, VUN_DEFAULT_BLOCK_RATE);
    uint32_t blockBytes = VUN_BlockBytes(blockSamples, static_cast<uint32_t>(slot.track.channels));
    if (blockSamples == 0 || blockBytes + VUN_VOK_HEADER_BYTES > static_cast<uint32_t>(kTrackRingBytes)) {
      return Fail(Format(kMsgRateNotAvailable, static_cast<int>(slot.track.rate)));
    }
    if (!StartPhraseEncoder(slot, static_cast<int>(t))) return false;
  }

  std::vector<DqHandle> trackOutputs;
  for (Slot& slot : slots_) trackOutputs.push_back(slot.out);
  mux_ = VUNDQE_Create(static_cast<int32_t>(trackOutputs.size()), trackOutputs.data(), output_);
  if (mux_ == nullptr) return Fail(Format(kMsgCannotCreateEncoder, 1));
  VUNDQE_SetErrCallback(&EncodeEngine::OnMuxMessage, this);
  for (size_t p = 0; p < phrases.size(); ++p) {
    VUNDQE_SetPhrase(mux_, static_cast<int32_t>(p), phrases[p].length, tracks[0].rate);
  }
  for (size_t t = 0; t < slots_.size(); ++t) {
    VUNDQE_SetTrackRate(mux_, static_cast<int32_t>(t), slots_[t].track.rate);
    VUNDQE_SetTrackChannels(mux_, static_cast<int32_t>(t), slots_[t].track.channels);
  }
  VUNDQE_SetNumTracks(mux_, static_cast<int32_t>(slots_.size()));
  VUNDQE_SetNumPhrases(mux_, static_cast<int32_t>(phrases.size()));

  // Begun last, so that a failure in any check above happens before there is an output to abandon.
  if (!file_.Begin(outputPath.c_str())) {
    return Fail(Format(kMsgCannotCreateOutput, outputPath.c_str()) + "\n" + PlatFailureLine(outputPath, file_.error()));
  }
  VUNDQE_Start(mux_);
  return true;
}

// Fills the channel buffers as far as they have room, in whole sample frames. Past the
// file's end the encoder gets silence; it never takes more than its phrase's samples, so
// what stays in the buffers is the start of the next phrase.
bool EncodeEngine::Feed(Slot& slot) {
  const int channels = slot.track.channels;
  // The first ring stands for both, since Feed gives each channel the same number of frames. A
  // free space of 4099 bytes gives 2 * 1024 = 2048 frames, or 4096 bytes per channel.
  int32_t room = DQ_LaneBytes(slot.in[0], DQ_LANE_FREE);
  int32_t frames = 2 * (room / 4);
  if (frames <= 0) return true;
  DqChunk chunk[2] = {};
  for (int ch = 0; ch < channels; ++ch) {
    DQ_TakeChunk(slot.in[ch], DQ_LANE_FREE, frames * 2, &chunk[ch]);
    // A ring may hand over less than was asked for, so the shortest chunk limits all channels.
    frames = std::min(frames, chunk[ch].len / 2);
  }
  bool ok = true;
  for (int32_t i = 0; i < frames; ++i) {
    int16_t s[2] = {0, 0};
    if (slot.fedFrames < slot.track.samples) {
      if (BROK_ReadFrame(slot.file, &s[0], &s[1]) != 0) {
        ok = false;
        frames = i;
        break;
      }
      ++slot.fedFrames;
    }
    for (int ch = 0; ch < channels; ++ch) std::memcpy(chunk[ch].data + 2 * i, &s[ch], 2);
  }
  // Each chunk is split: the filled front goes to the data lane and the rest back to the free
  // lane. With 1000 frames in a 4096 byte chunk, 2000 bytes are passed on and 2096 returned.
  for (int ch = channels - 1; ch >= 0; --ch) {
    DqChunk used{chunk[ch].data, frames * 2};
    DqChunk rest{chunk[ch].data + frames * 2, chunk[ch].len - frames * 2};
    DQ_ReturnChunk(slot.in[ch], DQ_LANE_FREE, &rest);
    DQ_PassChunk(slot.in[ch], DQ_LANE_DATA, &used);
  }
  return ok;
}

// Moves each track whose encoder has reached its end to its next phrase, without waiting for the
// others. After the last phrase the encoder is destroyed, and done keeps Tick from feeding or
// asking it again. A failure shows only in state_, which Tick checks afterwards.
void EncodeEngine::NextPhrases() {
  for (size_t t = 0; t < slots_.size(); ++t) {
    Slot& slot = slots_[t];
    if (slot.done || VOKENC_GetStatus(slot.encoder) != VOKENC_STAT_END) continue;
    if (t == 0) finishedSamples_ += phrases_[slot.phrase].length;
    slot.phrase += 1;
    if (slot.phrase < phrases_.size()) {
      if (!StartPhraseEncoder(slot, static_cast<int>(t))) return;  // failed: slots released
    } else {
      VOKENC_Destroy(slot.encoder);
      slot.encoder = nullptr;
      slot.done = true;
    }
  }
}

bool EncodeEngine::Drain() {
  for (;;) {
    DqChunk c{};
    DQ_TakeChunk(output_, DQ_LANE_DATA, kOutputRingBytes, &c);
    if (c.len <= 0) return true;
    const bool written = file_.Append(c.data, c.len);
    DQ_PassChunk(output_, DQ_LANE_FREE, &c);
    if (!written) return false;
    bytesWritten_ += static_cast<uint64_t>(c.len);
  }
}

EncodeEngine::State EncodeEngine::Tick() {
  if (state_ != State::kEncoding) return state_;
  for (Slot& slot : slots_) {
    if (!slot.done && !Feed(slot)) {
      Fail(Format(kMsgCannotReadInput, slot.track.path.c_str()));
      return state_;
    }
  }
  // Comes before the encoders run, so a phrase that ended in the previous round is replaced and
  // its successor starts in this one.
  NextPhrases();
  if (state_ != State::kEncoding) return state_;
  VOKENC_ExecServer();
  for (Slot& slot : slots_) slot.taken = slot.done ? 0 : VOKENC_GetEncodedSamples(slot.encoder);
  VUNDQE_ExecServer();
  // Emptied before the status is read: Finish commits the file, so the last bytes must already be
  // in it.
  if (!Drain()) {
    Fail(WriteFailure());
    return state_;
  }
  if (VUNDQE_GetStat(mux_) == VUNDQE_STAT_FINISHED) {
    Finish();
    return state_;
  }
  // Finished phrases plus the current one's share. With phrases of 48000 and 24000 samples and
  // 12000 taken in the second, 60000 of 72000 gives 83.3. The done test comes first because phrase
  // is then past the end of phrases_.
  uint64_t first = finishedSamples_ + (slots_[0].done ? 0 : std::min(slots_[0].taken, phrases_[slots_[0].phrase].length));
  progress_ = totalSamples_ == 0 ? 100.0 : std::min(100.0, 100.0 * static_cast<double>(first) / totalSamples_);
  return state_;
}

void EncodeEngine::Finish() {
  VUNDQE_Stop(mux_);
  VUNDQE_Destroy(mux_);
  mux_ = nullptr;
  // Commit must come before Release, whose Abandon would otherwise discard the finished output.
  if (!file_.Commit()) {
    Fail(WriteFailure());
    return;
  }
  Release();
  progress_ = 100.0;
  state_ = State::kCompleted;
}

void EncodeEngine::Cancel() {
  if (state_ != State::kEncoding) return;
  if (mux_ != nullptr) VUNDQE_Stop(mux_);
  Release();  // abandons the output
  progress_ = 0;
  state_ = State::kIdle;
}

// Does nothing during an encoding, which Cancel has to end. error_ and muxMessages_ keep their
// contents until the next Start.
void EncodeEngine::Reset() {
  if (state_ == State::kEncoding) return;
  Release();
  progress_ = 0;
  state_ = State::kIdle;
}

// Can run on a half built engine and more than once, since null handles are skipped and the rest
// cleared. Users go before what they use: the multiplexer, then the encoders, then the rings.
// state_ is left for the caller to set.
void EncodeEngine::Release() {
  if (mux_ != nullptr) VUNDQE_Destroy(mux_);
  mux_ = nullptr;
  VUNDQE_SetErrCallback(nullptr, nullptr);
  for (Slot& slot : slots_) {
    if (slot.encoder != nullptr) VOKENC_Destroy(slot.encoder);
    if (slot.file != nullptr) BROK_Close(slot.file);
    for (DqHandle h : slot.in) {
      if (h != nullptr) DQ_Destroy(h);
    }
    if (slot.out != nullptr) DQ_Destroy(slot.out);
  }
  slots_.clear();
  if (output_ != nullptr) DQ_Destroy(output_);
  output_ = nullptr;
  file_.Abandon();
}

}  // namespace qel::maker
