// Where each program keeps its settings file, and the folder of the running program.
#pragma once

#include <string>

namespace qel {

// The folder of the running program with a trailing separator ("./" when the system does
// not tell).
std::string PlatProgramFolder();

// The folder the build installs programs into, with a trailing separator.
std::string PlatInstalledProgramFolder();

// True when programFolder is the program folder of an install under some prefix: it is
// <prefix>/bin/ and the install's README lies at its place under <prefix>.
bool PlatIsInstallLayout(const std::string& programFolder);

// The folder for `program`'s settings file, with a trailing separator: beside the program
// when this process may write there and it is not the install folder or a system program
// folder such as /usr/bin or the program folder of an install under any prefix (settings travel with a copied program;
// an installed one never writes beside itself, even as root), else $XDG_CONFIG_HOME/<program>/, else
// $HOME/.config/<program>/. An XDG_CONFIG_HOME that is empty or relative is ignored, as the XDG rules say. The folder
// (and the config base) is created owner-only when missing. When neither variable helps, the program's folder: the
// settings can still be read there, saving then fails.
std::string PlatSettingsFolder(const char* program);

// The same for a given program folder and variable values (null: unset), so tests can
// choose them. On Windows the settings live in <application data>/<program>/ instead: the
// third value is the application-data folder (the known folder, else %APPDATA%), the
// fourth the profile folder, whose AppData/Roaming stands in for it; a system program
// folder is one a user cannot write to.
std::string PlatSettingsFolderFor(const std::string& programFolder, const char* program, const char* xdgConfigHome,
                                  const char* home);

}  // namespace qel
