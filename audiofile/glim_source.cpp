/*
 * Serves reads of the file layer from a ByteSource through a table of file operations whose file
 * object is a Cursor, a source pointer with a position. GlimReadFrom sets g_source and then
 * installs the table; each open copies the pointer into its own cursor, so later reads and seeks
 * do not depend on the global. Creating and writing always fail.
 */
#include "audiofile/glim_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qel {
namespace {

struct Cursor {
  const ByteSource* source;
  int64_t pos;
};
const ByteSource* g_source = nullptr;

void* SourceOpen(const char*) { return g_source != nullptr ? new Cursor{g_source, 0} : nullptr; }
void* SourceCreate(const char*) { return nullptr; }
int32_t SourceClose(void* f) {
  delete static_cast<Cursor*>(f);
  return 0;
}
int32_t SourceRead(void* f, void* buffer, int32_t bytes) {
  auto* c = static_cast<Cursor*>(f);
  if (bytes <= 0 || c->pos < 0) return 0;
  const int64_t n = c->source->ReadAt(static_cast<uint64_t>(c->pos), buffer, static_cast<uint64_t>(bytes));
  if (n < 0) return -1;
  c->pos += n;
  return static_cast<int32_t>(n);
}
int32_t SourceWrite(void*, const void*, int32_t) { return -1; }
int64_t SourceSeek(void* f, int64_t offset, int32_t origin) {
  auto* c = static_cast<Cursor*>(f);
  const auto size = static_cast<int64_t>(c->source->Size());
  const int64_t base = origin == GLIM_SEEK_CUR ? c->pos : origin == GLIM_SEEK_END ? size : 0;
  // Tests the range before adding, so the sum cannot overflow: from base 100, -100 gives 0 and
  // -101 fails. Positions past the end are allowed.
  if (offset < -base || offset > std::numeric_limits<int64_t>::max() - base) return -1;
  c->pos = base + offset;
  return c->pos;
}
int64_t SourceTell(void* f) { return static_cast<Cursor*>(f)->pos; }
int64_t SourceSize(void* f) { return static_cast<int64_t>(static_cast<Cursor*>(f)->source->Size()); }

const GlimFileOps kSourceOps = {&SourceOpen,  &SourceCreate, &SourceClose, &SourceRead,
                                &SourceWrite, &SourceSeek,   &SourceTell,  &SourceSize};

}  // namespace

int64_t MemorySource::ReadAt(uint64_t offset, void* out, uint64_t n) const {
  // Also keeps the subtraction below from wrapping when offset is past the end.
  if (offset >= bytes_.size()) return 0;
  const uint64_t count = std::min<uint64_t>(n, bytes_.size() - offset);
  std::memcpy(out, bytes_.data() + offset, count);
  return static_cast<int64_t>(count);
}

GlimReadFrom::GlimReadFrom(const ByteSource& source) {
  g_source = &source;
  GLIM_SetFileOps(&kSourceOps);
}

GlimReadFrom::~GlimReadFrom() {
  GLIM_SetFileOps(nullptr);
  g_source = nullptr;
}

}  // namespace qel
