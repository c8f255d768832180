/*
 * Chooses the settings folder by trying the program's own folder, then the XDG base, then the home
 * base; spelling, the install test and folder making come from hooks that each system defines.
 */
#include "platform/settings_dir_common.h"

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/settings_dir.h"

namespace qel {

using namespace settings_internal;

bool PlatIsInstallLayout(const std::string& programFolder) {
#if defined(QEL_INSTALL_REL_BINDIR) && defined(QEL_INSTALL_REL_DOCDIR)
  const std::string folder = WithSlash(programFolder);
  const std::string bin = WithSlash(QEL_INSTALL_REL_BINDIR);
  const std::string doc = SystemSpelling(QEL_INSTALL_REL_DOCDIR);
  // Both places must be relative, since they are matched against and joined to a prefix found at
  // run time.
  if (IsAbsolute(bin.c_str()) || doc.empty() || IsAbsolute(doc.c_str())) return false;
  if (folder.size() <= bin.size() || folder.compare(folder.size() - bin.size(), bin.size(), bin) != 0) return false;
  // The match must start at a whole folder name: "/opt/sbin/" also ends in "bin/", but the 's'
  // before it rules it out.
  if (folder[folder.size() - bin.size() - 1] != '/') return false;
  const std::string prefix = folder.substr(0, folder.size() - bin.size());
  return PlatExists(prefix + doc + "/README.md");
#else
  (void)programFolder;
  return false;
#endif
}

std::string PlatSettingsFolderFor(const std::string& programFolder, const char* program, const char* xdgConfigHome,
                                  const char* home) {
  const std::string beside = WithSlash(programFolder);
  if (!IsInstallFolder(beside) && PlatPathWritable(beside.c_str())) return beside;
  std::string base;
  if (IsAbsolute(xdgConfigHome)) {
    base = WithSlash(xdgConfigHome);
  } else if (IsAbsolute(home)) {
    base = WithSlash(home) + HomeSettingsBase();
  } else {
    return beside;
  }
  const std::string folder = base + program + '/';
  // This returns no result, so the path is handed back even if a folder could not be made.
  MakeSettingsFolders(folder);
  return folder;
}

}  // namespace qel
