// A GLIM file table over one in-memory input, so the wave fuzz targets run without
// touching the disk or starting a read-ahead thread per input.
#pragma once

#include <cstdint>
#include <cstring>

#include "audiofile/glim.h"

namespace fuzzbrok {

struct Input {
  const uint8_t* data = nullptr;
  int64_t size = 0;
};
inline Input g_input;

struct Cursor {
  int64_t pos = 0;
};

inline void* Open(const char*) { return new Cursor(); }
inline void* Create(const char*) { return nullptr; }
inline int32_t Close(void* f) {
  delete static_cast<Cursor*>(f);
  return 0;
}
inline int32_t Read(void* f, void* buffer, int32_t bytes) {
  auto* c = static_cast<Cursor*>(f);
  int64_t n = g_input.size - c->pos;
  if (n > bytes) n = bytes;
  if (n <= 0) return 0;
  std::memcpy(buffer, g_input.data + c->pos, static_cast<size_t>(n));
  c->pos += n;
  return static_cast<int32_t>(n);
}
inline int32_t Write(void*, const void*, int32_t) { return -1; }
inline int64_t Seek(void* f, int64_t offset, int32_t origin) {
  auto* c = static_cast<Cursor*>(f);
  int64_t base = origin == GLIM_SEEK_CUR ? c->pos : origin == GLIM_SEEK_END ? g_input.size : 0;
  if (base + offset < 0) return -1;
  c->pos = base + offset;
  return c->pos;
}
inline int64_t Tell(void* f) { return static_cast<Cursor*>(f)->pos; }
inline int64_t Size(void*) { return g_input.size; }

inline const GlimFileOps kOps = {&Open, &Create, &Close, &Read, &Write, &Seek, &Tell, &Size};

}  // namespace fuzzbrok
