// Process-wide error reporting: every library fault becomes one line of text handed to
// a single callback. Any thread may report; registration happens before work starts.
#pragma once

#include "platform/printf_format.h"
#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs on the reporting thread, under whatever locks the reporter holds (an engine
// message under the engine lock, a DQ fault under the DQ lock): it must not call back into
// the library that reports, nor wait.
typedef void (*QelErrFunc)(void* obj, const char* text);

// Longest text the copying and formatting reports deliver.
#define QELERR_MAX_TEXT 127

// Any thread, before reporting starts. A null func installs the do-nothing callback; obj
// is stored either way.
QEL_API void QELERR_SetCallback(QelErrFunc func, void* obj);
// Any thread. Delivers text unchanged.
QEL_API void QELERR_Report(const char* text);
// Any thread. Delivers the first 127 characters of text; text must not be null.
QEL_API void QELERR_ReportCopy(const char* text);
// Any thread. printf-style, cut at 127 characters.
QEL_API void QELERR_ReportFmt(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

#ifdef __cplusplus
}
#endif
