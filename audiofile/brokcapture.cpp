/*
 * Adapts a BROK write handle to the sound device's sink: opening stores the handle as the sink's
 * context, each write splits interleaved stereo into two channel blocks, and close completes the
 * file. After a successful open the sink owns the handle, so its close callback must run once.
 */
#include "audiofile/brokcapture.h"

#include <algorithm>

#include "audiofile/brok.h"

namespace qel {

namespace {

constexpr int32_t kSplitFrames = 512;

// 1200 frames go out as 512, 512 and 176, which keeps both stack buffers fixed in size. A short
// write ends the call with -1.
int32_t WriteInterleaved(void* context, const int16_t* interleaved, int32_t frames) {
  auto handle = static_cast<BrokHandle>(context);
  int16_t left[kSplitFrames];
  int16_t right[kSplitFrames];
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(kSplitFrames, frames - done);
    for (int32_t i = 0; i < n; ++i) {
      left[i] = interleaved[2 * (done + i)];
      right[i] = interleaved[2 * (done + i) + 1];
    }
    if (BROK_WriteFrames(handle, left, right, n) != n) return -1;
    done += n;
  }
  return 0;
}

int32_t CloseFile(void* context) { return BROK_Close(static_cast<BrokHandle>(context)); }

}  // namespace

bool BrokOpenCaptureSink(const char* path, int32_t sampleRate, PlatSoundSink* sink) {
  if (sink == nullptr) return false;
  // Sized 0 up front: BROK_Close writes the sizes of the frames actually captured.
  BrokHandle handle = BROK_CreateWrite(path, sampleRate, 2, 16, 0);
  if (handle == nullptr) return false;
  sink->context = handle;
  sink->write = &WriteInterleaved;
  sink->close = &CloseFile;
  return true;
}

}  // namespace qel
