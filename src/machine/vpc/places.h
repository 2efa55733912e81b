// Where a Linux program keeps its files for this user and for the machine: the settings and
// the state directories of the XDG base-directory rules, and the installed documentation.
#pragma once

#include <string>

namespace vpc {

// $XDG_CONFIG_HOME/tavo, else $HOME/.config/tavo; empty when neither names an absolute
// directory (a relative XDG value counts as unset, as the rules say).
std::string UserConfigDirectory();
// $XDG_STATE_HOME/tavo, else $HOME/.local/state/tavo; empty as above.
std::string UserStateDirectory();
// The machine's settings directory.
inline constexpr const char* kSystemConfigDirectory = "/etc/tavo";

// Makes the directory and its parents (mode 0755 as umask allows); true when it is a
// directory afterwards.
bool MakeDirectories(const std::string& path);

// The example TAVO.INI of the installation the program runs from (PREFIX/share/doc/tavo/TAVO.INI
// beside PREFIX/bin), else where the package puts it.
std::string InstalledExampleIni();

} // namespace vpc
