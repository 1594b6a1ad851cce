#pragma once

#include <string>
#include <utility>
#include <vector>

// The user's settings file: $XDG_CONFIG_HOME/corvalen/corvalen.conf, ~/.config when that is unset.
std::string fnSettingsFilePath();

using CSettingValues = std::vector<std::pair<std::string, std::string>>; // key, value

// Sets each key of values in section of the settings file at path (made when missing), keeping
// every other line of the file, comments included (see CIniFile::fnSetValue). The file is replaced
// whole: a temporary file in the same folder is written, synced and renamed over it, so a crash
// leaves the old file or the new one. It gets mode 0600 and its folder 0700, since it may hold a
// secret. False, with the reason in error, when it cannot be written; the file is then unchanged.
bool fnWriteSettings(const std::string& path, const std::string& section, const CSettingValues& values,
                     std::string& error);
// The same on the user's settings file.
bool fnWriteSettings(const std::string& section, const CSettingValues& values, std::string& error);
