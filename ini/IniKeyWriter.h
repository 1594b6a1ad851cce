#pragma once

#include <string>
#include <utility>
#include <vector>

// Sets keys of one section of an INI file and keeps everything else in it as it was: other
// sections and keys, comments, blank lines, the order and the line ends (CR LF when the file
// uses them). A key that is there (matched as CIniFile matches it: the section's first
// occurrence, ASCII case ignored, blanks trimmed) has its first line replaced; a missing key is
// added at the end of the section, a missing section at the end of the file.
//
// The file is replaced whole and atomically: the new text goes into a temporary file beside it,
// made with mode 0600, is synced and renamed over the old one, so a crash leaves either the old
// file or the new, never half of one, and the result is private whatever the old mode was. The
// folder is made (mode 0700) when it is missing. False, with the reason in error, when the file
// cannot be read or written; the old file is then untouched.
bool fnSetIniKeys(const std::string& path, const std::string& section,
                  const std::vector<std::pair<std::string, std::string>>& values, std::string& error);
