#include "apps/encoder/vem_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/text_util.h"
#include "audiofile/brok.h"
#include "codec/vem/vemdqd.h"
#include "codec/vem/vemdqe.h"
#include "codec/vok/wup.h"
#include "platform/console.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "platform/outfile.h"
#include "runtime/dq.h"
#include "runtime/dqrbf.h"

namespace qel::encoder {

namespace {

constexpr int32_t kRingBytes = 16384;
constexpr int32_t kExtraBytes = 4096;
constexpr int32_t kChunkBytes = 4096;
// Passes without any movement of samples or bytes before a run is given up as stuck.
constexpr int kStallLimit = 100000;

void Say(const VemRunHooks& hooks, const std::string& text) {
  if (hooks.message) hooks.message(text);
}

bool Stopped(const VemRunHooks& hooks) { return hooks.stopRequested && hooks.stopRequested(); }

// A ring buffer over memory the run owns; destroyed before the memory goes. The memory
// holds 16-bit samples (every take and pass moves whole samples), so the wave reader and
// writer work on it in place.
class Ring {
 public:
  Ring() : memory_(static_cast<size_t>(kRingBytes + kExtraBytes) / 2) {
    handle_ = DQRBF_Create(reinterpret_cast<uint8_t*>(memory_.data()), kRingBytes, kExtraBytes);
  }
  ~Ring() {
    if (handle_ != nullptr) DQ_Destroy(handle_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  DqHandle get() const { return handle_; }

 private:
  std::vector<int16_t> memory_;
  DqHandle handle_ = nullptr;
};

// Counted library starts for the length of one run.
struct RunLibraries {
  RunLibraries() {
    DQRBF_Init();
    VEMDQE_Init();
    VEMDQD_Init();
  }
  ~RunLibraries() {
    VEMDQD_Finish();
    VEMDQE_Finish();
    DQRBF_Finish();
  }
};

// The output, written beside it; it replaces the old file only when committed.
class TempOutput {
 public:
  explicit TempOutput(const std::string& output) : file_(output.c_str()) {
    if (!file_.ok()) failure_ = qel::PlatLastErrorText();
  }
  bool ok() const { return file_.ok(); }
  bool Write(const uint8_t* data, size_t size) {
    written_ += static_cast<int64_t>(size);
    if (file_.Append(data, static_cast<int64_t>(size))) return true;
    if (failure_.empty()) failure_ = qel::PlatLastErrorText();
    return false;
  }
  // The size written, or -1.
  int64_t Commit() {
    if (file_.Commit()) return written_;
    if (failure_.empty()) failure_ = qel::PlatLastErrorText();
    return -1;
  }
  // The system's reason of the first failure.
  const std::string& Failure() const { return failure_; }

 private:
  qel::OutFile file_;
  int64_t written_ = 0;
  std::string failure_;
};

// The output side failed: the message names the output and the system's reason.
int64_t OutputFailed(const VemRunHooks& hooks, const VemRun& run, const TempOutput& out) {
  if (run.outputFault != nullptr) *run.outputFault = out.Failure();
  Say(hooks, Subst(msg::kVemWriteFailed, run.output) + ": " + out.Failure());
  return kOutputFailed;
}

// Moves everything in the output ring to the file; bytes moved or -1 on a write error.
int64_t Drain(DqHandle ring, TempOutput& out) {
  int64_t moved = 0;
  while (DQ_LaneBytes(ring, DQ_LANE_DATA) > 0) {
    DqChunk chunk{};
    DQ_TakeChunk(ring, DQ_LANE_DATA, kChunkBytes, &chunk);
    if (chunk.len <= 0) break;
    const bool ok = out.Write(chunk.data, static_cast<size_t>(chunk.len));
    moved += chunk.len;
    DQ_PassChunk(ring, DQ_LANE_FREE, &chunk);
    if (!ok) return -1;
  }
  return moved;
}

void ReportProgress(const VemRunHooks& hooks, int64_t done, int64_t total, int& last) {
  int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  if (percent > 100) percent = 100;
  if (percent != last && hooks.progress) hooks.progress(percent);
  last = percent;
}

struct BrokCloser {
  void operator()(BrokObject* h) const { BROK_Close(h); }
};
using BrokPtr = std::unique_ptr<BrokObject, BrokCloser>;

// The samples of a ring chunk of a Ring: its memory holds int16_t, and every take and pass
// moves whole samples, so a chunk starts on a sample.
int16_t* Samples(const DqChunk& chunk) { return reinterpret_cast<int16_t*>(chunk.data); }

}  // namespace

int64_t VemEncodeFile(const VemRun& run, const VemRunHooks& hooks) {
  BrokPtr input(BROK_OpenRead(run.input.c_str()));
  if (!input) {
    Say(hooks, Subst(msg::kVemOpenFailed, run.input));
    return -1;
  }
  if (BROK_GetNumChannels(input.get()) != 1) {
    Say(hooks, std::string(msg::kVemMonoInput));
    return -1;
  }
  const int32_t rate = BROK_GetSampleRate(input.get());
  const int64_t total = BROK_GetNumSamples(input.get());
  TempOutput out(run.output);
  if (!out.ok()) {
    if (run.outputFault != nullptr) *run.outputFault = out.Failure();
    Say(hooks, Subst(msg::kVemOpenFailed, run.output) + ": " + out.Failure());
    return kOutputFailed;
  }
  RunLibraries libraries;
  Ring in;
  Ring encoded;
  alignas(16) uint8_t work[VEMDQE_WORK_SIZE];
  const DqHandle ins[1] = {in.get()};
  VemDqeHandle encoder = nullptr;
  if (in.get() != nullptr && encoded.get() != nullptr) {
    encoder = VEMDQE_Create(1, ins, encoded.get(), work, static_cast<int32_t>(sizeof work));
  }
  if (encoder == nullptr) {
    Say(hooks, std::string(msg::kVemCreateFailed));
    return -1;
  }
  if (!run.keycode.empty()) VEMDQE_SetKeyString(encoder, run.keycode.c_str());
  VEMDQE_SetDcMode(run.dcCompatible ? 1 : 0);
  VEMDQE_SetSfreq(encoder, rate);
  VEMDQE_SetNumChan(encoder, 1);
  VEMDQE_SetNumSmpl(encoder, static_cast<uint32_t>(total));
  VEMDQE_SetBap(encoder, run.pattern.data());
  VEMDQE_Start(encoder);

  int64_t remaining = total;
  int lastPercent = -1;
  int idlePasses = 0;
  bool ok = true;
  bool writeFailed = false;
  while (!Stopped(hooks)) {
    int64_t moved = 0;
    // Feed up to one frame of samples into the input's free room.
    DqChunk room{};
    // As much as the input ring takes in one piece: the encoder codes every whole frame there.
    const int64_t want = std::min<int64_t>(remaining, kRingBytes / 2) * 2;
    if (want > 0) DQ_TakeChunk(in.get(), DQ_LANE_FREE, static_cast<int32_t>(want), &room);
    if (room.len > 0) {
      const int32_t count = room.len / 2;
      // Native order, as the encoder reads it, straight into the ring.
      BROK_ReadFrames(input.get(), Samples(room), nullptr, count);
      DqChunk data{room.data, count * 2};
      DQ_PassChunk(in.get(), DQ_LANE_DATA, &data);
      if (room.len > count * 2) {
        DqChunk rest{room.data + count * 2, room.len - count * 2};
        DQ_ReturnChunk(in.get(), DQ_LANE_FREE, &rest);
      }
      remaining -= count;
      moved += count;
    } else if (room.data != nullptr) {
      DQ_ReturnChunk(in.get(), DQ_LANE_FREE, &room);
    }
    ReportProgress(hooks, total - remaining, total, lastPercent);
    VEMDQE_ExecHandle(encoder);
    const int64_t drained = Drain(encoded.get(), out);
    if (drained < 0) {
      ok = false;
      writeFailed = true;
      break;
    }
    moved += drained;
    if (VEMDQE_GetStat(encoder) == VEMDQE_STAT_END && DQ_LaneBytes(encoded.get(), DQ_LANE_DATA) == 0) break;
    idlePasses = moved > 0 ? 0 : idlePasses + 1;
    if (idlePasses > kStallLimit) {
      ok = false;
      break;
    }
  }
  const bool stopped = Stopped(hooks);
  VEMDQE_Destroy(encoder);
  if (writeFailed) return OutputFailed(hooks, run, out);
  if (!ok || stopped) return -1;
  if (hooks.mayCommit && (!hooks.mayCommit() || Stopped(hooks))) return -1;
  const int64_t size = out.Commit();
  return size >= 0 ? size : OutputFailed(hooks, run, out);
}

int64_t VemDecodeFile(const std::string& input, const std::string& output, const std::string& keycode,
                      const VemRunHooks& hooks) {
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  const int file = qel::PlatFileOpenRead(input.c_str(), &why);
  if (file < 0) {
    Say(hooks, why == qel::PlatOpenError::kNotRegular ? input + " is not a regular file.\n"
                                                      : Subst(msg::kVemOpenFailed, input));
    return -1;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { qel::PlatFileClose(fd); }
  } closer{file};
  int64_t inputPos = 0;
  uint8_t head[16] = {};
  if (qel::PlatFileReadAt(file, head, sizeof head, 0) != sizeof head || head[0] != 0x80 || head[1] != 0x00) {
    Say(hooks, "Can not get vem hdr.\n");
    return -1;
  }
  const int32_t rate = static_cast<int32_t>(qel::LoadBe32(head + 8));
  const uint32_t total = qel::LoadBe32(head + 12);
  if (total > 0x7FFFFFFFu) {
    Say(hooks, "Can not get vem hdr.\n");
    return -1;
  }
  // The writer works on a temporary file beside the output; closing puts it in place.
  BrokHandle writer = BROK_CreateWrite(output.c_str(), rate, 1, 16, static_cast<int32_t>(total));
  if (writer == nullptr) {
    Say(hooks, Subst(msg::kVemOpenFailed, output));
    return -1;
  }
  RunLibraries libraries;
  Ring in;
  Ring pcm;
  alignas(16) uint8_t work[VEMDQD_WORK_SIZE];
  const DqHandle outs[1] = {pcm.get()};
  VemDqdHandle decoder = nullptr;
  if (in.get() != nullptr && pcm.get() != nullptr) {
    decoder = VEMDQD_Create(in.get(), 1, outs, work, static_cast<int32_t>(sizeof work));
  }
  if (decoder == nullptr) {
    Say(hooks, "can not create dqd.\n");
    BROK_Discard(writer);
    return -1;
  }
  if (!keycode.empty()) {
    const VokKey key = WUP_MakeKey(keycode.c_str(), static_cast<int32_t>(keycode.size()));
    const uint16_t words[4] = {0, key.start, key.mul, key.inc};
    VEMDQD_SetKey(decoder, words);
  }
  VEMDQD_Start(decoder);
  int64_t written = 0;
  int lastPercent = -1;
  int idlePasses = 0;
  bool inputEnded = false;
  while (!Stopped(hooks)) {
    int64_t moved = 0;
    // The input ring as full as it goes: the decoder works through whole blocks of it.
    while (!inputEnded) {
      DqChunk room{};
      DQ_TakeChunk(in.get(), DQ_LANE_FREE, kRingBytes, &room);
      if (room.len <= 0) {
        if (room.data != nullptr) DQ_ReturnChunk(in.get(), DQ_LANE_FREE, &room);
        break;
      }
      const int64_t read = qel::PlatFileReadAt(file, room.data, room.len, inputPos);
      const size_t got = read > 0 ? static_cast<size_t>(read) : 0;
      inputPos += static_cast<int64_t>(got);
      if (got > 0) {
        DqChunk data{room.data, static_cast<int32_t>(got)};
        DQ_PassChunk(in.get(), DQ_LANE_DATA, &data);
        moved += static_cast<int64_t>(got);
      }
      if (static_cast<int32_t>(got) < room.len) {
        DqChunk rest{room.data + got, room.len - static_cast<int32_t>(got)};
        DQ_ReturnChunk(in.get(), DQ_LANE_FREE, &rest);
        inputEnded = true;  // the end of the file, or a read error
      }
    }
    VEMDQD_ExecServer(decoder);
    while (DQ_LaneBytes(pcm.get(), DQ_LANE_DATA) > 0) {
      DqChunk chunk{};
      DQ_TakeChunk(pcm.get(), DQ_LANE_DATA, kRingBytes, &chunk);
      if (chunk.len <= 0) break;
      // Never more than the header's total; the writer takes them straight from the ring.
      const auto frames = static_cast<int32_t>(std::min<int64_t>(chunk.len / 2, total - written));
      if (frames > 0) {
        BROK_WriteFrames(writer, Samples(chunk), nullptr, frames);
        written += frames;
      }
      moved += chunk.len;
      DQ_PassChunk(pcm.get(), DQ_LANE_FREE, &chunk);
    }
    ReportProgress(hooks, written, total, lastPercent);
    const int32_t state = VEMDQD_GetStat(decoder);
    if (state == VEMDQD_STAT_END && DQ_LaneBytes(pcm.get(), DQ_LANE_DATA) == 0) break;
    idlePasses = moved > 0 ? 0 : idlePasses + 1;
    if (idlePasses > kStallLimit || (inputEnded && idlePasses > 64)) break;
  }
  const bool stopped = Stopped(hooks);
  VEMDQD_Destroy(decoder);
  if (stopped) {
    BROK_Discard(writer);  // the old output stays as it was
    return -1;
  }
  // A stream cut short gives what it holds, nothing invented: closing writes the sizes of
  // the frames actually written.
  if (BROK_Close(writer) != 0) {
    Say(hooks, "Can not write file (" + output + ").\n");
    return -1;
  }
  if (written < total) {
    Say(hooks, input + ": stream ends after " + std::to_string(written) + " of " + std::to_string(total) +
                   " samples.\n");
    return kDecodeShort;
  }
  qel::PlatFileInfo info;
  return qel::PlatFileStat(output.c_str(), &info) ? info.sizeInBytes : -1;
}

}  // namespace qel::encoder
