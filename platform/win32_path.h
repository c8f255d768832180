// Windows only, for the platform's own files: UTF-8 names as the wide-character API wants
// them, the system's error codes as errno values, and the stop-request bookkeeping shared
// by the console and the output helper.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace qel {

// `path` (UTF-8) as a wide name. Absolute names too long for the classic limit get the
// "\\?\" prefix (separators turned to '\', "." and ".." resolved), so they open as well.
// False when the text is not valid UTF-8 (errno EINVAL).
bool PlatWidePath(const char* path, std::wstring* wide);
// Wide text as UTF-8; separators unchanged.
std::string PlatNarrow(const wchar_t* text, size_t length);
inline std::string PlatNarrow(const std::wstring& text) { return PlatNarrow(text.data(), text.size()); }
// `path` with every '\' turned to '/', the separator the programs split names on.
std::string PlatForwardSlashes(std::string path);

// The errno value closest to a system error code (EIO when none fits).
int PlatErrnoFromWin32(DWORD error);
// Sets errno from GetLastError() and returns -1, for the "-1 on an error" calls.
int PlatFailWin32();

// The handle behind a descriptor of platform/file.h (INVALID_HANDLE_VALUE for none).
HANDLE PlatHandleOf(int fd);
// A descriptor owning `handle` (closed by PlatFileClose), or -1 with the handle closed.
int PlatDescriptorFor(HANDLE handle, bool readOnly);

// FILETIME as seconds since 1970-01-01 UTC.
int64_t PlatUnixSeconds(const FILETIME& time);

// True once the program routes stop requests itself (PlatOnStopSignals or the terminal's
// key mode): the output helper's own console handler then leaves its outputs to it.
bool PlatProgramHandlesStops();
void PlatNoteProgramHandlesStops();

}  // namespace qel
