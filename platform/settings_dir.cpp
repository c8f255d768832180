/*
 * Finds the folders that decide where a program keeps its settings, using the /proc link to the
 * running program and the XDG_CONFIG_HOME and HOME variables. PlatSettingsFolder gathers these and
 * leaves the choice to PlatSettingsFolderFor. Folders are passed around with a trailing slash,
 * which IsInstallFolder relies on because it compares whole strings.
 */
#include "platform/settings_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/settings_dir_common.h"

namespace qel {

using namespace settings_internal;

std::string settings_internal::WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool settings_internal::IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

const char* settings_internal::HomeSettingsBase() { return ".config/"; }

// Owner-only; existing ones are left as they are.
void settings_internal::MakeSettingsFolders(const std::string& folder) {
  // Starts past the root slash and makes one folder per later slash: "/a/b/" gives "/a", then
  // "/a/b". Without the trailing slash "b" would not be made.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
  }
}

std::string PlatProgramFolder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  // readlink adds no terminator, so the length has to come from n.
  const std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string PlatInstalledProgramFolder() {
#ifdef QEL_INSTALL_BINDIR
  return WithSlash(QEL_INSTALL_BINDIR);
#else
  return "/usr/local/bin/";
#endif
}

std::string settings_internal::SystemSpelling(std::string path) { return path; }

// The configured install folder, and the system's program folders (where the Debian package
// and distributions put programs, whatever prefix this build was configured with).
bool settings_internal::IsInstallFolder(const std::string& folder) {
  constexpr const char* kSystemFolders[] = {"/usr/bin/", "/usr/local/bin/", "/bin/"};
  if (folder == PlatInstalledProgramFolder()) return true;
  if (PlatIsInstallLayout(folder)) return true;
  for (const char* system : kSystemFolders) {
    if (folder == system) return true;
  }
  return false;
}

std::string PlatSettingsFolder(const char* program) {
  // An unset variable is passed on as null.
  return PlatSettingsFolderFor(PlatProgramFolder(), program, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

}  // namespace qel
