#include "platform/settings_dir_common.h"

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/settings_dir.h"

namespace qel {

using namespace settings_internal;

bool settings_internal::EndsInInstallLayout(const std::string& folder, const std::string& bin,
                                            const std::string& doc) {
  if (folder.size() <= bin.size() || folder.compare(folder.size() - bin.size(), bin.size(), bin) != 0) return false;
  if (folder[folder.size() - bin.size() - 1] != '/') return false;
  const std::string prefix = folder.substr(0, folder.size() - bin.size());
  return PlatExists(prefix + doc + "/README.md");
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
  MakeSettingsFolders(folder);
  return folder;
}

}  // namespace qel
