/*
 * Plays files through one of two players: the playback handle, or the interleaved player for VUN
 * files. Start either starts a stream at once or leaves a Pending state behind, which the caller
 * advances with PlayStep until it reports a start or a refusal. An archive entry passes through a
 * partition load and a check of its first sector before it starts. vunMode_ decides which player
 * State, TimeCsec, Info and the other queries ask. Serve runs the engine's servers and has to be
 * called regularly alongside the polling, since it also stops streams that have ended.
 */
#include "apps/player/real_engine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "apps/player/vyr.h"
#include "codec/vok/vokb.h"
#include "loop/seam/seam.h"
#include "platform/file.h"
#include "platform/pages.h"
#include "playback/qel_vokf.h"
#include "playback/vokpc.h"
#include "playback/vokt.h"
#include "playback/vokt_core.h"
#include "playback/vunp.h"
#include "sound/zebro.h"

namespace vokplayer {

namespace {

int g_libraryStarts = 0;  // user-interface thread only

// The engine's first text since the last start: why a start came to nothing. The engine
// reports from its own threads, under its lock; this lock is held for a copy only.
std::mutex g_engineTextLock;
std::string g_engineText;

void KeepEngineText(void*, const char* text) {
  const std::lock_guard<std::mutex> lock(g_engineTextLock);
  if (g_engineText.empty() && text != nullptr) g_engineText = text;
}

void ForgetEngineText() {
  const std::lock_guard<std::mutex> lock(g_engineTextLock);
  g_engineText.clear();
}

// Header bytes kept for the loop points: a VOK header with its loop block is far shorter.
constexpr int64_t kHeaderBytes = 2048;

void* Obtain(int64_t bytes) { return qel::PlatPagesObtain(static_cast<size_t>(bytes)); }
// Takes the pointer by reference and nulls it, so a second call does nothing. The size has to be
// the one given to Obtain, which is why computed sizes are kept in members.
void Release(void*& pages, int64_t bytes) {
  if (pages != nullptr) qel::PlatPagesRelease(pages, static_cast<size_t>(bytes));
  pages = nullptr;
}

}  // namespace

void RealEngine::StartLibraries(qel::PlatSoundDevice* device, int32_t frameworkType) {
  // Only the first of nested starts does the work; the device and framework type of later calls
  // are ignored until the count is back at 0.
  if (g_libraryStarts++ > 0) return;
  VOKPC_SetupFileSystem(nullptr);
  VOKPC_SetupSound(device);
  VOKPC_SetupFramework(frameworkType, nullptr);
  VOKT_Init();
  VUNP_Init();
  // The single-thread framework has no threads to start; a thread request would start them.
  if (frameworkType != 1) VOKPC_SetupThread(nullptr);
  VOKT_SetErrFunc(&KeepEngineText, nullptr);
}

void RealEngine::FinishLibraries() {
  // The test for 0 comes first so that a finish without a start cannot push the count below zero.
  // After two starts, the first finish takes it from 2 to 1 and returns.
  if (g_libraryStarts == 0 || --g_libraryStarts > 0) return;
  VOKPC_Shutdown();
  VUNP_Finish();
  VOKT_Finish();
}

void RealEngine::SetVunStartPhrase(int32_t phrase) {
  if (vun_ != nullptr) VUNP_SetStartPhrase(vun_, phrase);
}

void RealEngine::SetSpeakerStereo(bool on) { vokt_SetSpeakerStereo(on ? 1 : 0); }

bool RealEngine::Create() {
  vokt_SetBufLocation(0);  // software buffers
  handleWork_ = Obtain(kHandleWork);
  ampWorkSize_ = vokt_AmpWorkSize(2);
  ampWork_ = Obtain(ampWorkSize_);
  vunWork_ = Obtain(kVunWork);
  vunPhraseWork_ = Obtain(kVunPhraseWork);
  vunAmpWorkSize_ = vunp_AmpWorkSize(kVunTracks, 2);
  vunAmpWork_ = Obtain(vunAmpWorkSize_);
  archiveDir_ = Obtain(kArchiveDirBytes);
  sector_ = static_cast<uint8_t*>(Obtain(VOKF_SECTOR));
  // One missing area fails the whole call. Destroy copes with the half-made state because it tests
  // every handle, and Release every area, for null.
  if (handleWork_ == nullptr || ampWork_ == nullptr || vunWork_ == nullptr || vunPhraseWork_ == nullptr ||
      vunAmpWork_ == nullptr || archiveDir_ == nullptr || sector_ == nullptr) {
    Destroy();
    return false;
  }
  handle_ = vokt_Create(2, handleWork_, kHandleWork);
  if (handle_ != nullptr) vokt_SetAmpWork(handle_, ampWork_, ampWorkSize_);
  vun_ = VUNP_Create(kVunTracks, 2, vunWork_, kVunWork);
  if (vun_ != nullptr) {
    VUNP_SetPhraseWork(vun_, vunPhraseWork_, kVunPhraseWork);
    vunp_SetAmpWork(vun_, vunAmpWork_, static_cast<int32_t>(vunAmpWorkSize_));
  }
  if (handle_ == nullptr || vun_ == nullptr) {
    Destroy();
    return false;
  }
  return true;
}

// The reader and both players go before the pages they work in are released. Each pointer is
// nulled on the way, so the destructor may run this again after an explicit call.
void RealEngine::Destroy() {
  if (reader_ != nullptr) {
    VOKF_Close(reader_);
    reader_ = nullptr;
  }
  pending_ = Pending::kNone;
  if (vun_ != nullptr) VUNP_Destroy(vun_);
  vun_ = nullptr;
  if (handle_ != nullptr) {
    if (vemConnected_) vokt_DisconnectVem(handle_);
    vokt_Destroy(handle_);  // detaches a decoder still connected
  }
  handle_ = nullptr;
  vemConnected_ = false;
  Release(vunWork_, kVunWork);
  Release(vunPhraseWork_, kVunPhraseWork);
  Release(vunAmpWork_, vunAmpWorkSize_);
  Release(handleWork_, kHandleWork);
  Release(ampWork_, ampWorkSize_);
  Release(vemWork_, kVemWork);
  Release(archiveDir_, kArchiveDirBytes);
  // Release wants a reference to a void pointer, which the byte pointer sector_ cannot bind to;
  // hence the copy, and sector_ nulled by hand.
  void* sector = sector_;
  Release(sector, VOKF_SECTOR);
  sector_ = nullptr;
  ReleaseVyr();
}

void RealEngine::ReleaseVyr() {
  Release(vyrBlock_, vyrBytes_);
  vyrBytes_ = 0;
}

void RealEngine::Stop() {
  if (reader_ != nullptr) {  // an entry check in progress ends with the stop
    VOKF_Close(reader_);
    reader_ = nullptr;
  }
  // The partition load itself is not cancelled, only remembered, so that the next archive start
  // waits for it. A stop during kArchiveEarlierLoad needs nothing here: Start enters that state
  // only with earlierLoad_ already set.
  if (pending_ == Pending::kArchiveLoad) earlierLoad_ = true;
  pending_ = Pending::kNone;
  if (handle_ != nullptr) vokt_Stop(handle_);
  if (vun_ != nullptr) VUNP_Stop(vun_);
}

// Callers see one set of states for both players: the VUN player's states 0 to 4 index kMap, and a
// value outside that range counts as an error.
int32_t RealEngine::State() {
  if (vunMode_) {
    static constexpr int32_t kMap[] = {VOKT_STAT_STOP, VOKT_STAT_FILL, VOKT_STAT_PLAYING, VOKT_STAT_END,
                                       VOKT_STAT_ERROR};
    const int32_t s = VUNP_GetStat(vun_);
    return s >= 0 && s <= 4 ? kMap[s] : VOKT_STAT_ERROR;
  }
  return handle_ != nullptr ? vokt_GetStat(handle_) : VOKT_STAT_STOP;
}

void RealEngine::SetVolume(int32_t tenthsDb) {
  if (vunMode_) {
    VUNP_SetOutVol(vun_, tenthsDb);
  } else if (handle_ != nullptr) {
    vokt_SetOutVol(handle_, tenthsDb);
  }
}

int64_t RealEngine::TimeCsec() {
  if (vunMode_) {
    int64_t count = 0;
    int32_t scale = 0;
    VUNP_GetTime(vun_, &count, &scale);
    // Below 100, scale / 100 would be 0 and the division would fail. At a scale of 48000, a count
    // of 96000 gives 96000 / 480 = 200 hundredths.
    return scale >= 100 ? count / (scale / 100) : 0;
  }
  return handle_ != nullptr ? vokt_GetTimeCsec(handle_) : 0;
}

StreamInfo RealEngine::Info() {
  // A VUN file reports rate and channel count as 0, for which LengthText gives "0:00.00" and
  // ChannelText "-----".
  if (vunMode_) return StreamInfo{VUNP_GetNumSmpl(vun_), 0, 0};
  if (handle_ == nullptr) return {};
  return StreamInfo{vokt_GetNumSmpl(handle_), vokt_GetSfreq(handle_), vokt_GetNumChan(handle_)};
}

void RealEngine::Pause(bool on) {
  if (vunMode_) VUNP_Pause(vun_, on ? 1 : 0);
  if (handle_ != nullptr) vokt_Pause(handle_, on ? 1 : 0);
}

void RealEngine::Transpose(int32_t semitones, int32_t cents) {
  if (!vunMode_ && handle_ != nullptr) vokt_SetTranspose(handle_, semitones, cents);
}

int32_t RealEngine::Amplitude(int32_t channel) {
  if (vunMode_) return vunp_GetAmplitude(vun_, 0, channel);
  return handle_ != nullptr ? vokt_GetAmplitude(handle_, channel) : 0;
}

void RealEngine::Key(const std::string& text) {
  // Both players get the key: the next file may be either kind.
  if (vun_ != nullptr) VUNP_SetKeyString(vun_, text.c_str());
  if (handle_ != nullptr) vokt_SetKeyString(handle_, text.c_str());
}

void RealEngine::Serve() {
  VOKM_ExecServer();
  if (afterServe) afterServe();
  // Asking for the partition state is also what moves a left-behind load forward, so it goes on
  // while other files play. During kArchiveEarlierLoad PlayStep does the asking, and counts its
  // steps.
  if (earlierLoad_ && pending_ != Pending::kArchiveEarlierLoad) earlierLoad_ = VOKF_GetPtStat(0) == VOKF_PT_LOADING;
  if (State() == VOKT_STAT_END) Stop();
}

PlayProgress RealEngine::Progress() {
  PlayProgress progress;
  if (vunMode_ || handle_ == nullptr) return progress;
  const int32_t state = vokt_GetStat(handle_);
  // Outside these two states the result keeps its defaults, as it does in VUN mode.
  if (state != VOKT_STAT_PLAYING && state != VOKT_STAT_DRAIN) return progress;
  progress.played = PlayedFrames(&progress.rate);
  progress.looped = vokt_GetLoopPoints(handle_, &progress.loopStart, &progress.loopEnd) > 0;
  if (progress.looped) {
    // Every pass is heard to the end of the block that holds the last looped sample, or
    // to the stream's end when that comes first.
    const auto total = static_cast<uint32_t>(std::max(vokt_GetNumSmpl(handle_), 0));
    progress.loopEnd = qel::seam::HeardLoopOfStream(0, progress.loopStart, progress.loopEnd, total).heardEnd;
  }
  return progress;
}

int64_t RealEngine::PlayedFrames(int32_t* rate) {
  if (vunMode_) {
    int64_t count = 0;
    int32_t scale = 0;
    VUNP_GetTime(vun_, &count, &scale);
    if (rate != nullptr) *rate = scale;
    return count;
  }
  int32_t count = 0, scale = 0;
  if (handle_ != nullptr) vokt_GetTime(handle_, &count, &scale);
  if (rate != nullptr) *rate = scale;
  return count;
}

bool RealEngine::LoopPoints(uint32_t* loopStart, uint32_t* loopEnd) const {
  // Once the decoder has read the header, its loop is the one played (a header behind
  // zero padding included).
  const int32_t playing = vokt_GetLoopPoints(handle_, loopStart, loopEnd);
  if (playing > 0) return true;
  // No loop from a handle that has reached the fill state is a final answer. Before that, the
  // header bytes kept by Start are decoded instead. The comparison relies on the numeric order of
  // the states.
  if (playing == 0 && vokt_GetStat(handle_) >= VOKT_STAT_FILL) return false;
  if (header_.size() < 2) return false;
  VokbHandle h{};
  VOKB_Reset(&h);
  if (VOKB_DecodeHeader(&h, header_.data(), static_cast<int32_t>(header_.size())) < 0) return false;
  // Accepts exactly one loop whose end lies after its start.
  if (h.loopCount != 1 || h.loopEndSample <= h.loopStartSample) return false;
  *loopStart = h.loopStartSample;
  *loopEnd = h.loopEndSample;
  return true;
}

void RealEngine::KeepHeader(const uint8_t* data, int64_t size) {
  // The clamp turns a negative size, as from a failed read, into an empty header and cuts longer
  // data to kHeaderBytes.
  header_.assign(data, data + std::clamp<int64_t>(size, 0, kHeaderBytes));
}

std::string RealEngine::EngineText() {
  const std::lock_guard<std::mutex> lock(g_engineTextLock);
  return g_engineText;
}

int32_t RealEngine::Play(const std::string& path, FileType type, int32_t entry) { return Start(path, type, entry, 0); }

int32_t RealEngine::PlayAt(const std::string& path, FileType type, int64_t frame) {
  // Only PCM files start part-way: a VOK or VEM stream's decoding state there is not known.
  const bool pcm = type == FileType::kWav || type == FileType::kAiff;
  return Start(path, type, 0, pcm ? static_cast<int32_t>(std::clamp<int64_t>(frame, 0, INT32_MAX)) : 0);
}

// Clears the previous start's message, pending state and header first, so nothing of the last
// stream is reported for this one. VUN and KOB files normally return kPlayPending and are finished
// by PlayStep; the other kinds return kPlayStarted straight away, even when a VYR entry was
// refused.
int32_t RealEngine::Start(const std::string& path, FileType type, int32_t entry, int32_t frame) {
  if (handle_ == nullptr || vun_ == nullptr) return kPlayNotVok;
  ForgetEngineText();
  pending_ = Pending::kNone;
  header_.clear();
  if (type == FileType::kVun) {
    VUNP_StartFname(vun_, path.c_str(), nullptr);
    // Held paused until PlayStep sees it in play. vunMode_ is left alone until then, so the
    // queries still go to the player used before.
    VUNP_Pause(vun_, 1);
    pending_ = Pending::kVunStart;
    pendingSteps_ = 0;
    return kPlayPending;
  }
  vunMode_ = false;
  if (type == FileType::kVem || type == FileType::kKob) {
    // The new area is obtained and connected before the old one is released, because the handle
    // may still hold the decoder living in the old pages.
    void* fresh = Obtain(kVemWork);
    if (fresh != nullptr) {
      vokt_ConnectVem(handle_, fresh, kVemWork);  // detaches the decoder of the last connection
      Release(vemWork_, kVemWork);
      vemWork_ = fresh;
      vemConnected_ = true;
    }
  } else {
    // Only the flag changes. The pages in vemWork_ stay until the next connection or Destroy, as
    // no disconnect is made here.
    vemConnected_ = false;
  }
  memorySource_ = type == FileType::kVyr;
  if (type == FileType::kKob) {
    archivePath_ = path;
    pendingEntry_ = entry;
    pendingSteps_ = 0;
    if (earlierLoad_) {
      pending_ = Pending::kArchiveEarlierLoad;
      return kPlayPending;
    }
    return BeginArchiveLoad();
  }
  // Stays paused over the start call and the header read; both ways out below lift the pause
  // again.
  vokt_Pause(handle_, 1);
  if (type == FileType::kVyr) {
    if (StartVyr(path, entry) < 0) {
      vokt_Pause(handle_, 0);
      return kPlayStarted;  // the handle stays stopped: the open wait reports the timeout
    }
  } else {
    if (frame > 0) {
      vokt_StartFnameAt(handle_, path.c_str(), frame);
    } else {
      vokt_StartFname(handle_, path.c_str());
    }
    // This separate read serves LoopPoints alone. If the open fails, header_ stays empty and
    // playback is not affected.
    if (type == FileType::kVok) {
      const int fd = qel::PlatFileOpenRead(path.c_str());
      if (fd >= 0) {
        uint8_t head[kHeaderBytes];
        KeepHeader(head, qel::PlatFileReadAt(fd, head, kHeaderBytes, 0));
        qel::PlatFileClose(fd);
      }
    }
  }
  vokt_Pause(handle_, 0);
  return kPlayStarted;
}

int32_t RealEngine::BeginArchiveLoad() {
  std::memset(archiveDir_, 0, kArchiveDirBytes);
  // Counts afresh, so steps spent waiting for an earlier load are not charged to this one.
  pendingSteps_ = 0;
  if (VOKF_LoadPartitionNw(0, archivePath_.c_str(), nullptr, archiveDir_) < 0) {
    pending_ = Pending::kNone;
    // Leaves the handle paused, as a refused entry check does; the next successful start lifts it.
    vokt_Pause(handle_, 1);
    return kPlayNotVok;  // the load did not begin, so the entry check cannot succeed
  }
  pending_ = Pending::kArchiveLoad;
  return kPlayPending;
}

int32_t RealEngine::StartVyr(const std::string& path, int32_t entry) {
  ReleaseVyr();
  const int fd = qel::PlatFileOpenRead(path.c_str());
  if (fd < 0) {
    if (onNotice) onNotice("cannot read " + path);
    return -1;
  }
  const int64_t size = qel::PlatFileSize(fd);
  // The upper limit of 1 << 30 also keeps the size within the int32_t it is cast to for the start
  // call.
  if (size <= 0 || size > kVyrMaxBytes) {
    qel::PlatFileClose(fd);
    if (onNotice) onNotice(size <= 0 ? "empty container " + path : "container too large: " + path);
    return -1;
  }
  vyrBlock_ = Obtain(size);
  vyrBytes_ = size;
  // A short read counts as a failure, since the entry lookup works on the full size.
  const bool read = vyrBlock_ != nullptr && qel::PlatFileReadAt(fd, vyrBlock_, size, 0) == size;
  qel::PlatFileClose(fd);
  if (!read) {
    ReleaseVyr();
    if (onNotice) onNotice("cannot read " + path);
    return -1;
  }
  const auto* bytes = static_cast<const uint8_t*>(vyrBlock_);
  VyrEntry found;
  const VyrFault fault = VyrReadEntry({bytes, static_cast<size_t>(size)}, entry, &found);
  if (fault != VyrFault::kNone) {
    if (onNotice) onNotice("entry " + std::to_string(entry) + " of " + path + ": " + VyrFaultText(fault));
    return -1;
  }
  // The length runs to the end of the container, not of the entry; KeepHeader cuts it down.
  KeepHeader(bytes + found.offset, size - found.offset);
  vokt_StartMemIdxSize(handle_, vyrBlock_, static_cast<int32_t>(size), entry);
  return 0;
}

// Makes one poll per call and returns kPlayPending until the outcome is known. With nothing
// pending it returns kPlayStarted.
int32_t RealEngine::PlayStep() {
  switch (pending_) {
    case Pending::kNone:
      return kPlayStarted;
    case Pending::kVunStart: {
      const int32_t s = VUNP_GetStat(vun_);
      // Steps count only while the player is still starting: polls 1 to 499 return pending, and
      // the 500th falls through to the refusal below.
      if (s == VUNP_STAT_START && ++pendingSteps_ < kVunStartSteps) return kPlayPending;
      pending_ = Pending::kNone;
      // An end state is accepted too, so a file that is already over at this poll still counts as
      // started.
      if (s != VUNP_STAT_PLAY && s != VUNP_STAT_END) {
        // Refused (a damaged file: the engine's message says why) or never ready: not
        // taken for a start, so the front end names the file.
        VUNP_Stop(vun_);
        VUNP_Pause(vun_, 0);
        // Needed when the file before was a VUN as well: the queries then go back to the handle.
        vunMode_ = false;
        return kPlayFailed;
      }
      VUNP_Pause(vun_, 0);
      vunMode_ = true;
      return kPlayStarted;
    }
    case Pending::kArchiveEarlierLoad:
      // When the steps run out the new load is tried anyway, and BeginArchiveLoad reports the
      // refusal if it cannot begin.
      if (VOKF_GetPtStat(0) == VOKF_PT_LOADING && ++pendingSteps_ < kArchiveWaitSteps) return kPlayPending;
      earlierLoad_ = false;
      return BeginArchiveLoad();
    case Pending::kArchiveLoad: {
      const int32_t st = VOKF_GetPtStat(0);
      // Loaded, failed and timed out all go on to CheckArchiveEntry, where opening and reading the
      // entry decides.
      if (st != VOKF_PT_LOADED && st != VOKF_PT_ERROR && ++pendingSteps_ < kArchiveWaitSteps) return kPlayPending;
      vokt_Pause(handle_, 1);
      return CheckArchiveEntry();
    }
    case Pending::kArchiveRead:
      return EntryRead();
  }
  return kPlayStarted;
}

int32_t RealEngine::CheckArchiveEntry() {
  pending_ = Pending::kNone;
  reader_ = VOKF_Open(0, pendingEntry_);
  if (reader_ == nullptr) return kPlayNotVok;
  // Cleared so that the mark of an entry checked earlier cannot pass for this one's.
  std::memset(sector_, 0, VOKF_SECTOR);
  if (VOKF_ReadNw32(reader_, 1, sector_) < 0) {
    VOKF_Close(reader_);
    reader_ = nullptr;
    return kPlayNotVok;
  }
  pending_ = Pending::kArchiveRead;
  pendingSteps_ = 0;
  // Polls at once, so a read that is already complete starts the entry within this same step.
  return EntryRead();
}

int32_t RealEngine::EntryRead() {
  int32_t st = VOKF_GetStat(reader_);
  if (st == VOKF_STAT_READING && ++pendingSteps_ >= kEntryReadSteps) {
    // A read that never ends (a stalled device) is given up: the entry cannot be judged.
    VOKF_Stop(reader_);
    st = VOKF_STAT_ERROR;
  }
  if (st == VOKF_STAT_READING) return kPlayPending;
  // The reader is closed on every outcome before the handle opens the entry for itself by number;
  // sector_ serves only the check and the loop points.
  VOKF_Close(reader_);
  reader_ = nullptr;
  pending_ = Pending::kNone;
  // The VOK and VEM header mark.
  if (st != VOKF_STAT_READEND || sector_[0] != 0x80 || sector_[1] != 0x00) return kPlayNotVok;
  KeepHeader(sector_, VOKF_SECTOR);
  vokt_StartKob(handle_, 0, pendingEntry_);
  // Lifts the pause PlayStep set before the entry check.
  vokt_Pause(handle_, 0);
  return kPlayStarted;
}

}  // namespace vokplayer
