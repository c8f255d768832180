// Inside the wave library: the default file table's way to drop a file being written.
#pragma once

#include <cstdint>

// Closes a file of the default table without keeping what was written: a file it would
// have replaced stays as it was. 0, or -1.
int32_t GlimPosixDiscard(void* file);
