// Internal to the encode run and the decode job: their shared settings, messages,
// progress. (Outputs go through platform/outfile.h: they replace a file only when complete.)
#pragma once

#include <cstdint>

namespace qel::vokrun {

// printf-style message to the application's callback.
void Message(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void Progress(int32_t percent);
const char* Keycode();
bool StopRequested();
void ClearStop();

}  // namespace qel::vokrun
