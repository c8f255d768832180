// The play engine over the playback libraries: one playback handle (with its level meter
// and, for VEM and KOB sources, a VEM decoder), one interleaved player for VUN files, the
// archive reader for KOB slots and the memory block of a loaded VYR container. Every work
// area is a run of zero-filled pages from the system.
//
// Threads: the user-interface thread only (the engine's own threads run its servers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apps/player/play_engine.h"
#include "playback/vokt.h"

namespace qel {
struct PlatSoundDevice;
}
struct vokt_obj;
struct vunp_obj;
struct VokfHandle;

namespace vokplayer {

// Work area sizes the program hands over.
inline constexpr int32_t kHandleWork = VOKT_PLAYER_WORK_SIZE;
inline constexpr int32_t kVunWork = 2333696;
inline constexpr int32_t kVunTracks = 16;
inline constexpr int32_t kVunPhraseWork = 8256;
inline constexpr int32_t kVemWork = 8192;
inline constexpr int32_t kArchiveDirBytes = 2 * 1024 * 1024;
// A VYR container is read whole; larger ones are refused.
inline constexpr int64_t kVyrMaxBytes = int64_t{1} << 30;
// Polling steps an archive's partition load and entry check may take before the entry
// counts as unreadable (the reader's own failure state normally ends them long before).
inline constexpr int32_t kArchiveWaitSteps = 6000;
// Polling steps an interleaved file's start may take to reach play; one that has not by
// then (or that failed) is refused.
inline constexpr int32_t kVunStartSteps = 500;
// Steps the entry check's one-sector read may take before the entry counts as unreadable,
// as long as a partition load may.
inline constexpr int32_t kEntryReadSteps = kArchiveWaitSteps;

class RealEngine : public PlayEngine {
 public:
  // Texts of the program's own (a refused VYR entry): the front end decides to show them.
  // Runs on the thread that starts the entry, with no lock of the engine held.
  std::function<void(const std::string&)> onNotice;
  // Run after each serve, before anything looks at what the serve did; no engine lock is
  // held. A render waits here for the file device, so no poll of a read depends on how
  // fast the device's worker was.
  std::function<void()> afterServe;

  // Counted start of the libraries, in the program's order: file system, sound (the
  // device may be null), framework (type 0: threads; 1: one tick per serve), VOKT_Init,
  // VUNP_Init, threads, and an engine error callback that keeps the first text of each
  // start (EngineText) and shows nothing.
  static void StartLibraries(qel::PlatSoundDevice* device, int32_t frameworkType);
  // Counted end: the framework is shut down before the libraries finish.
  static void FinishLibraries();

  RealEngine() = default;
  ~RealEngine() override { Destroy(); }
  RealEngine(const RealEngine&) = delete;
  RealEngine& operator=(const RealEngine&) = delete;

  // The handles and their work areas; false when any could not be made.
  bool Create();
  void Destroy();

  void Stop() override;
  int32_t State() override;
  void SetVolume(int32_t tenthsDb) override;
  int64_t TimeCsec() override;
  StreamInfo Info() override;
  void Pause(bool on) override;
  void Transpose(int32_t semitones, int32_t cents) override;
  int32_t Amplitude(int32_t channel) override;
  void Key(const std::string& text) override;
  void Serve() override;
  int32_t Play(const std::string& path, FileType type, int32_t entry) override;
  int32_t PlayAt(const std::string& path, FileType type, int64_t frame) override;
  int32_t PlayStep() override;
  // Of the playback handle (nothing in VUN mode).
  PlayProgress Progress() override;

  // The stereo fold-down flag of the settings: forces the renderer's stereo mode, or leaves
  // the mode to the device's speakers.
  static void SetSpeakerStereo(bool on);
  // Frames of the current stream played so far and its rate (0 when not playing).
  int64_t PlayedFrames(int32_t* rate);
  // Loop points of the stream last started (false when it has no loop or is not VOK).
  bool LoopPoints(uint32_t* loopStart, uint32_t* loopEnd) const;
  bool vunMode() const { return vunMode_; }
  // The phrase the next VUN starts begin with (0 unless set).
  void SetVunStartPhrase(int32_t phrase);
  // The engine's first message since the last Play ("" for none): the reason a stream was
  // refused or failed, for a front end that names it.
  static std::string EngineText();

 private:
  enum class Pending { kNone, kVunStart, kArchiveEarlierLoad, kArchiveLoad, kArchiveRead };

  // Play and PlayAt: a file from `frame` on (above 0 for WAV and AIFF files only).
  int32_t Start(const std::string& path, FileType type, int32_t entry, int32_t frame);
  int32_t BeginArchiveLoad();
  int32_t CheckArchiveEntry();
  int32_t EntryRead();
  int32_t StartVyr(const std::string& path, int32_t entry);
  void ReleaseVyr();
  void KeepHeader(const uint8_t* data, int64_t size);

  vokt_obj* handle_ = nullptr;
  vunp_obj* vun_ = nullptr;
  void* handleWork_ = nullptr;
  void* ampWork_ = nullptr;
  int32_t ampWorkSize_ = 0;
  void* vunWork_ = nullptr;
  void* vunPhraseWork_ = nullptr;
  void* vunAmpWork_ = nullptr;
  int64_t vunAmpWorkSize_ = 0;
  void* vemWork_ = nullptr;
  bool vemConnected_ = false;
  void* archiveDir_ = nullptr;
  uint8_t* sector_ = nullptr;
  void* vyrBlock_ = nullptr;
  int64_t vyrBytes_ = 0;
  bool memorySource_ = false;
  bool vunMode_ = false;

  Pending pending_ = Pending::kNone;
  int32_t pendingSteps_ = 0;
  int32_t pendingEntry_ = 0;
  VokfHandle* reader_ = nullptr;
  // A partition load left behind by a stop: it advances only while polled, and no other
  // load can begin before it ends.
  bool earlierLoad_ = false;
  std::string archivePath_;
  std::vector<uint8_t> header_;  // the first bytes of the stream last started
};

}  // namespace vokplayer
