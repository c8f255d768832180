// BROK handles: closing and the getters shared by both sides.
#include <cstddef>
#include <cstdint>
#include <new>

#include "audiofile/brokimpl.h"
#include "audiofile/brokmsg.h"
#include "runtime/qelerr.h"

namespace qel::brok {

// The empty parentheses value-initialise the record, so the cache, which has no initialiser of its
// own, starts as zeros too. The nothrow form makes a failed allocation come back as null, which is
// reported as two messages: the memory shortage, then the caller's text.
BrokObject* NewHandle(int mode, const char* noHandleMessage) {
  auto* h = new (std::nothrow) BrokObject();
  if (h == nullptr) {
    QELERR_Report(qel::brokmsg::kNoMemory);
    QELERR_Report(noHandleMessage);
    return nullptr;
  }
  // Until this stamp is set IsLive refuses the handle, and with it the public calls below.
  h->inUse = kInUse;
  h->mode = mode;
  return h;
}

// A file being written that is released this way was never completed: it is not kept.
void Release(BrokObject* h) {
  // BROK_Close has already taken the stream out of the record when it gets here, so a null stream
  // is normal and only the memory is freed.
  if (h->stream != nullptr) {
    if (h->mode == kModeWrite) {
      GLIM_Discard(h->stream);
    } else {
      GLIM_Close(h->stream);
    }
  }
  h->inUse = 0;
  delete h;
}

}  // namespace qel::brok

using namespace qel::brok;
namespace msg = qel::brokmsg;

namespace {

// The handle, or null after reporting `nullMsg`.
BrokObject* Checked(BrokHandle handle, const char* nullMsg) {
  // IsLive tests for null before it reads the stamp, so a null handle and a record without the
  // stamp end in the same message.
  if (!IsLive(handle)) {
    QELERR_Report(nullMsg);
    return nullptr;
  }
  return handle;
}

}  // namespace

extern "C" {

int32_t BROK_Close(BrokHandle handle) {
  BrokObject* h = Checked(handle, msg::kCloseNull);
  if (h == nullptr) return -1;
  int32_t result = 0;
  // The sizes are finalised while the handle still holds its stream. A failure is remembered
  // instead of returned, because the stream and the record still have to be released.
  if (h->mode == kModeWrite && FinishWrite(h) != 0) result = -1;
  GlimFile* stream = h->stream;
  // Ownership of the stream moves to this function. If the pointer stayed in the record, Release
  // would close or discard the same stream a second time.
  h->stream = nullptr;
  if (stream != nullptr) {
    // A file whose sizes could not be completed does not replace anything.
    const int32_t closed = result == 0 ? GLIM_Close(stream) : GLIM_Discard(stream);
    // A failed close counts only for a written file; a reading handle still gives 0.
    if (closed != 0 && h->mode == kModeWrite) result = -1;
  }
  Release(h);
  return result;
}

// Skips FinishWrite and leaves the choice between discarding and closing to Release, which goes by
// the mode.
int32_t BROK_Discard(BrokHandle handle) {
  BrokObject* h = Checked(handle, msg::kCloseNull);
  if (h == nullptr) return -1;
  Release(h);
  return 0;
}

int32_t BROK_GetSampleRate(BrokHandle handle) {
  BrokObject* h = Checked(handle, msg::kRateNull);
  return h != nullptr ? h->sampleRate : -1;
}

int32_t BROK_GetNumChannels(BrokHandle handle) {
  BrokObject* h = Checked(handle, msg::kChannelsNull);
  return h != nullptr ? h->channels : -1;
}

int32_t BROK_GetNumSamples(BrokHandle handle) {
  BrokObject* h = Checked(handle, msg::kSamplesNull);
  return h != nullptr ? h->numSamples : -1;
}

int64_t BROK_GetFileSize(BrokHandle handle) {
  BrokObject* h = Checked(handle, msg::kFileSizeNull);
  return h != nullptr ? h->fileSize : -1;
}

// Gives -1 without a message, as do the format, marker and loop calls below; the four getters
// above report through Checked.
int32_t BROK_GetBitsPerSample(BrokHandle handle) {
  return IsLive(handle) ? handle->bitsPerSample : -1;
}

int32_t BROK_GetFileFormat(BrokHandle handle) { return IsLive(handle) ? handle->format : -1; }

int32_t BROK_GetNumMarkers(BrokHandle handle) {
  return IsLive(handle) ? handle->markerCount : -1;
}

// With 3 markers the valid indexes are 0 to 2. On -1 the outputs are left untouched, and a null
// output is skipped.
int32_t BROK_GetMarker(BrokHandle handle, int32_t index, int32_t* id, int64_t* position) {
  if (!IsLive(handle) || index < 0 || index >= handle->markerCount) return -1;
  const Marker& m = handle->markers[static_cast<size_t>(index)];
  if (id != nullptr) *id = m.id;
  if (position != nullptr) *position = m.position;
  return 0;
}

int32_t BROK_GetNumLoops(BrokHandle handle) { return IsLive(handle) ? handle->loopCount : -1; }

int32_t BROK_GetLoop(BrokHandle handle, int32_t index, int64_t* start, int64_t* end) {
  if (!IsLive(handle) || index < 0 || index >= handle->loopCount) return -1;
  const Loop& loop = handle->loops[static_cast<size_t>(index)];
  if (start != nullptr) *start = loop.start;
  if (end != nullptr) *end = loop.end;
  return 0;
}

int32_t BROK_GetInstLoop(BrokHandle handle, int32_t which, int32_t* playMode,
                         int32_t* beginMarker, int32_t* endMarker) {
  if (!IsLive(handle) || which < 0 || which > 1) return -1;
  const InstLoop& loop = handle->instLoops[static_cast<size_t>(which)];
  if (playMode != nullptr) *playMode = loop.playMode;
  if (beginMarker != nullptr) *beginMarker = loop.beginMarker;
  if (endMarker != nullptr) *endMarker = loop.endMarker;
  return 0;
}

}  // extern "C"
