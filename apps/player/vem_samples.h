// The samples of a VEM file, decoded whole for drawing its waveform: the stream decoder
// over the file held in memory, off the engine (its handles stay free for playing).
//
// Toolkit-free. Threads: any thread; several decodes may run at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vokplayer {

// The mono samples the stream holds, at most its header's total; empty when the file does
// not open, is no VEM stream or is larger than maxBytes.
std::vector<int16_t> DecodeVemSamples(const std::string& path, const std::string& keycode,
                                      int64_t maxBytes = int64_t{256} << 20);

}  // namespace vokplayer
