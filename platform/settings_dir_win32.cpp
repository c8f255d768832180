#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/settings_dir.h"
#include "platform/settings_dir_common.h"
#include "platform/win32_path.h"

namespace qel {

using namespace settings_internal;

std::string settings_internal::WithSlash(std::string folder) {
  folder = PlatForwardSlashes(std::move(folder));
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// "C:/...", "C:\...", a network name "\\server\share", or a name rooted on the current
// drive ("/...").
bool settings_internal::IsAbsolute(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
                     (path[2] == '/' || path[2] == '\\');
  return drive || path[0] == '/' || path[0] == '\\';
}

namespace {

// The user's roaming application-data folder: the known folder, else %APPDATA%.
std::string ApplicationData() {
  PWSTR known = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known)) &&
      known != nullptr) {
    folder = PlatNarrow(known, wcslen(known));
  }
  ::CoTaskMemFree(known);
  if (folder.empty()) {
    const wchar_t* variable = ::_wgetenv(L"APPDATA");
    if (variable != nullptr) folder = PlatNarrow(variable, wcslen(variable));
  }
  return folder;
}

}  // namespace

std::string PlatProgramFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "./";
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string path = PlatForwardSlashes(PlatNarrow(buffer));
  // The long-name form is the system's own; the programs show and join plain names.
  if (path.rfind("//?/UNC/", 0) == 0) {
    path = "//" + path.substr(8);
  } else if (path.rfind("//?/", 0) == 0) {
    path = path.substr(4);
  }
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string PlatInstalledProgramFolder() {
#ifdef QEL_INSTALL_BINDIR
  return WithSlash(QEL_INSTALL_BINDIR);
#else
  return {};
#endif
}

std::string settings_internal::SystemSpelling(std::string path) { return PlatForwardSlashes(std::move(path)); }

// The settings base (the third value of PlatSettingsFolderFor) is the application-data
// folder; the user's profile folder's AppData/Roaming stands in when it is not given.
bool settings_internal::IsInstallFolder(const std::string& folder) {
  const std::string installed = PlatInstalledProgramFolder();
  return (!installed.empty() && folder == installed) || PlatIsInstallLayout(folder);
}

const char* settings_internal::HomeSettingsBase() { return "AppData/Roaming/"; }

// A folder made in the user's profile takes its access list: the user's alone.
void settings_internal::MakeSettingsFolders(const std::string& folder) { PlatMakeFolders(folder); }

std::string PlatSettingsFolder(const char* program) {
  const std::string appData = ApplicationData();
  const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
  const std::string home = profile != nullptr ? PlatNarrow(profile, wcslen(profile)) : std::string();
  return PlatSettingsFolderFor(PlatProgramFolder(), program, appData.empty() ? nullptr : appData.c_str(),
                               home.empty() ? nullptr : home.c_str());
}

}  // namespace qel
