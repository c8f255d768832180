/*
 * Plays 16-bit PCM or a stream file through one vokt handle. PCM takes the longer path: WavBytes
 * puts a WAV header before it, QOTA registers the bytes as a memory file, and the handle opens
 * that file by name. Both play calls stop the handle first, which also withdraws the previous
 * memory file.
 */
#include "apps/encoder/gui/loop_audition.h"

#include "apps/player/real_engine.h"
#include "platform/endian.h"
#include "platform/pages.h"
#include "playback/vokpc.h"
#include "playback/vokt.h"
#include "runtime/qota.h"
#include "sound/zebro.h"

namespace qel::encoder::gui {
namespace {

constexpr int32_t kHandleWork = vokplayer::kHandleWork;
constexpr size_t kWavHeaderBytes = 44;

}  // namespace

// The header is 12 bytes of RIFF, 24 of fmt and 8 of data, so the RIFF size is 36 plus the sample
// bytes. Stereo at 48000 Hz gives a 4-byte block and 192000 bytes per second.
std::vector<uint8_t> WavBytes(const std::vector<int16_t>& interleaved, int32_t channels, int32_t rate) {
  const auto dataBytes = static_cast<uint32_t>(interleaved.size() * 2);
  std::vector<uint8_t> bytes(kWavHeaderBytes + dataBytes);
  uint8_t* p = bytes.data();
  const auto blockAlign = static_cast<uint16_t>(channels * 2);
  std::copy_n("RIFF", 4, p);
  StoreLe32(p + 4, 36 + dataBytes);
  std::copy_n("WAVEfmt ", 8, p + 8);
  StoreLe32(p + 16, 16);
  StoreLe16(p + 20, 1);  // PCM
  StoreLe16(p + 22, static_cast<uint16_t>(channels));
  StoreLe32(p + 24, static_cast<uint32_t>(rate));
  StoreLe32(p + 28, static_cast<uint32_t>(rate) * blockAlign);
  StoreLe16(p + 32, blockAlign);
  StoreLe16(p + 34, 16);
  std::copy_n("data", 4, p + 36);
  StoreLe32(p + 40, dataBytes);
  for (size_t i = 0; i < interleaved.size(); ++i)
    StoreLe16(p + kWavHeaderBytes + 2 * i, static_cast<uint16_t>(interleaved[i]));
  return bytes;
}

LoopAudition::LoopAudition(PlatSoundDevice* device, int32_t frameworkType) {
  vokplayer::RealEngine::StartLibraries(device, frameworkType);
  vokt_SetBufLocation(0);
  work_ = PlatPagesObtain(kHandleWork);
  if (work_ != nullptr) handle_ = vokt_Create(2, work_, kHandleWork);
}

LoopAudition::~LoopAudition() {
  // The handle was created in work_, so it is destroyed before those pages are released.
  if (handle_ != nullptr) {
    vokt_Stop(handle_);
    vokt_Destroy(handle_);
  }
  ReleaseBlock();
  if (work_ != nullptr) PlatPagesRelease(work_, kHandleWork);
  vokplayer::RealEngine::FinishLibraries();
}

// Unregistering goes by the address of the bytes, so it comes before the vector is cleared.
void LoopAudition::ReleaseBlock() {
  // The handle is stopped first: no read of the block may still be under way.
  if (registered_) QOTA_UnregisterBlock(wav_.data());
  registered_ = false;
  wav_.clear();
}

bool LoopAudition::PlayRepeated(const std::vector<int16_t>& interleaved, int32_t channels, int32_t rate) {
  // Refused arguments return before Stop, so whatever is playing goes on.
  if (handle_ == nullptr || interleaved.empty() || channels < 1 || channels > 2 || rate <= 0) return false;
  Stop();
  // Stop must come before this assignment, which replaces the bytes a registered block is read
  // from.
  wav_ = WavBytes(interleaved, channels, rate);
  char name[QOTA_NAME_SIZE] = {};
  if (QOTA_RegisterBlock(wav_.data(), static_cast<uint32_t>(wav_.size()), name) != 1) {
    wav_.clear();
    return false;
  }
  registered_ = true;
  vokt_StartFnameLp(handle_, (std::string("MFS:") + name).c_str());
  return true;
}

bool LoopAudition::PlayFile(const std::string& path) {
  if (handle_ == nullptr) return false;
  Stop();
  vokt_SetLpFlg(handle_, 1);
  vokt_StartFname(handle_, path.c_str());
  return true;
}

void LoopAudition::Stop() {
  if (handle_ == nullptr) return;
  vokt_Stop(handle_);
  ReleaseBlock();
}

void LoopAudition::Serve() { VOKM_ExecServer(); }

int32_t LoopAudition::State() const { return handle_ != nullptr ? vokt_GetStat(handle_) : VOKT_STAT_STOP; }

bool LoopAudition::Playing() const {
  // One reading serves both comparisons, so they cannot judge two different states.
  const int32_t state = State();
  return state >= VOKT_STAT_DECINFO && state <= VOKT_STAT_DRAIN;
}

}  // namespace qel::encoder::gui
