#include "platform/settings_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/file.h"
#include "platform/folder.h"

namespace qel {

namespace {

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Makes every missing folder of the absolute path `folder` owner-only; existing ones are
// left as they are.
void MakeOwnerOnlyFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

std::string PlatProgramFolder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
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

bool PlatIsInstallLayout(const std::string& programFolder) {
#if defined(QEL_INSTALL_REL_BINDIR) && defined(QEL_INSTALL_REL_DOCDIR)
  const std::string folder = WithSlash(programFolder);
  const std::string bin = WithSlash(QEL_INSTALL_REL_BINDIR);
  const std::string doc = QEL_INSTALL_REL_DOCDIR;
  if (bin.front() == '/' || doc.empty() || doc.front() == '/') return false;
  if (folder.size() <= bin.size() || folder.compare(folder.size() - bin.size(), bin.size(), bin) != 0) return false;
  if (folder[folder.size() - bin.size() - 1] != '/') return false;
  const std::string prefix = folder.substr(0, folder.size() - bin.size());
  return PlatExists(prefix + doc + "/README.md");
#else
  (void)programFolder;
  return false;
#endif
}

namespace {

// The configured install folder, and the system's program folders (where the Debian package
// and distributions put programs, whatever prefix this build was configured with).
bool IsInstallFolder(const std::string& folder) {
  constexpr const char* kSystemFolders[] = {"/usr/bin/", "/usr/local/bin/", "/bin/"};
  if (folder == PlatInstalledProgramFolder()) return true;
  if (PlatIsInstallLayout(folder)) return true;
  for (const char* system : kSystemFolders) {
    if (folder == system) return true;
  }
  return false;
}

}  // namespace

std::string PlatSettingsFolderFor(const std::string& programFolder, const char* program, const char* xdgConfigHome,
                                  const char* home) {
  const std::string beside = WithSlash(programFolder);
  if (!IsInstallFolder(beside) && PlatPathWritable(beside.c_str())) return beside;
  std::string base;
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
    base = WithSlash(xdgConfigHome);
  } else if (home != nullptr && home[0] == '/') {
    base = WithSlash(home) + ".config/";
  } else {
    return beside;
  }
  const std::string folder = base + program + '/';
  MakeOwnerOnlyFolders(folder);
  return folder;
}

std::string PlatSettingsFolder(const char* program) {
  return PlatSettingsFolderFor(PlatProgramFolder(), program, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

}  // namespace qel
