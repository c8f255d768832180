// How the device table reads a file name: the device part and the path. Inside the
// runtime (and its tests and fuzz target); programs go through nuFoOpen.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/nufo.h"

namespace qel {

struct NufoNameParts {
  bool hasDevice = false;
  // Upper-cased, cut to NUFO_DEVNAME_LEN; empty for ":x" (which names no device).
  char device[NUFO_DEVNAME_SIZE] = {};
  std::string_view path;  // a view into the name
};

// False for a null name or one longer than NUFO_NAME_MAX (never cut: a cut name would
// open another file). A colon after exactly one character is a drive letter.
bool NufoSplitName(const char* name, NufoNameParts* parts);

// The significant part of a device name, upper-cased: at most NUFO_DEVNAME_LEN
// characters, into out (NUFO_DEVNAME_SIZE bytes). Returns its length.
std::size_t NufoDeviceKey(std::string_view name, char* out);

}  // namespace qel
