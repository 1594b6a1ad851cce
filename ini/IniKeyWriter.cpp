/*
 * Rewrites keys of one section of an INI file by editing its lines as text. fnReadWhole loads the
 * old bytes, fnLines splits them, fnSetIniKeys replaces matched key lines and inserts the missing
 * ones, and fnReplaceAtomically writes the joined result through a temporary file renamed over the
 * original. A missing file is read as empty text, so the first call creates it holding only the
 * new section.
 */
#include "IniKeyWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

std::string fnTrimLower(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return lower;
}

// The section a header line names (lower case), or nothing when the line is no header.
bool fnHeader(const std::string& line, std::string& name)
{
    const std::size_t first = line.find_first_not_of(" \t");
    // '[' must be the first non-blank byte and a ']' must follow; a line without ']' is not a
    // header here and is handled as any other line.
    if (first == std::string::npos || line[first] != '[')
        return false;
    const std::size_t close = line.find(']', first);
    if (close == std::string::npos)
        return false;
    name = fnTrimLower(std::string_view(line).substr(first + 1, close - first - 1));
    return true;
}

// Splits text into lines without their ends; tells whether they end in CR LF.
std::vector<std::string> fnLines(const std::string& text, bool& crlf)
{
    std::vector<std::string> lines;
    // One CR LF anywhere in the text makes every written line end in CR LF.
    crlf = text.find("\r\n") != std::string::npos;
    std::string line;
    std::istringstream in(text);
    // getline splits only on LF and the CR is stripped after; every line is written back with an
    // ending, so a last line that had none gains one, and empty text yields no lines.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string fnWhy(const std::string& what, const std::string& path)
{
    return "Corvalen could not " + what + " its settings file " + path + ": " + std::strerror(errno) + ".";
}

bool fnReadWhole(const std::string& path, std::string& text, std::string& error)
{
    std::error_code code;
    // symlink_status does not follow links, so only a truly absent path counts as new; text then
    // stays empty and the file will be created.
    if (!fs::exists(fs::symlink_status(path, code)))
        return true;
    // is_regular_file follows links, so a link to a plain file is read, while a dangling link or a
    // folder is refused.
    if (!fs::is_regular_file(path, code)) {
        error = "The settings file " + path + " is not a plain file; Corvalen leaves it as it is.";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = fnWhy("read", path);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool fnReplaceAtomically(const std::string& path, const std::string& text, std::string& error)
{
    const fs::path folder = fs::path(path).parent_path();
    std::error_code code;
    if (!folder.empty() && !fs::exists(folder, code)) {
        fs::create_directories(folder, code);
        if (code) {
            error = "Corvalen could not make the folder " + folder.string() + ": " + code.message() + ".";
            return false;
        }
        ::chmod(folder.c_str(), 0700);
    }
    // The temporary sits in the same folder as the target, so rename replaces the file within one
    // filesystem.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0) {
        error = fnWhy("write", path);
        return false;
    }
    bool written = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        // A write that returns 0 or fails ends the loop with written false.
        written = wrote > 0;
        done += written ? static_cast<std::size_t>(wrote) : 0;
    }
    written = written && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    // On any failure the temporary is removed and the old file stays as it was.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = fnWhy("write", path);
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself survive a crash; a failure here is ignored since
    // the new file is already in place.
    if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
} // namespace

bool fnSetIniKeys(const std::string& path, const std::string& section,
                  const std::vector<std::pair<std::string, std::string>>& values, std::string& error)
{
    std::string text;
    if (!fnReadWhole(path, text, error))
        return false;
    bool crlf = false;
    std::vector<std::string> lines = fnLines(text, crlf);
    const std::string wanted = fnTrimLower(section);
    std::vector<bool> done(values.size(), false);
    std::size_t end = lines.size(); // where missing keys go: after the section's last key
    bool inSection = false, seen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (fnHeader(lines[i], name)) {
            if (inSection)
                break;
            // Only the section's first header opens it; bSeen keeps a later header of the same
            // name closed, so it is passed over like a foreign one.
            inSection = !seen && name == wanted;
            seen = seen || inSection;
            // end follows each header, but once the wanted section is open the next header breaks
            // the loop, and when the section is never found end is reset below.
            end = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        const std::size_t equals = lines[i].find('=');
        const std::size_t first = lines[i].find_first_not_of(" \t");
        // The npos test comes first, so lines[i][first] is read only when an '=' and thus a
        // non-blank byte exist; lines starting with ';' are comments even when they hold '='.
        if (equals == std::string::npos || lines[i][first] == ';')
            continue;
        end = i + 1;
        const std::string key = fnTrimLower(std::string_view(lines[i]).substr(0, equals));
        for (std::size_t v = 0; v < values.size(); ++v) {
            if (!done[v] && key == fnTrimLower(values[v].first)) {
                lines[i] = values[v].first + "=" + values[v].second;
                // done[v] makes only the key's first line change; a later duplicate line keeps its
                // old value.
                done[v] = true;
            }
        }
    }
    std::vector<std::string> added;
    if (!seen) {
        if (!lines.empty() && !lines.back().empty())
            added.emplace_back();
        added.push_back("[" + section + "]");
        end = lines.size();
    }
    for (std::size_t v = 0; v < values.size(); ++v)
        if (!done[v])
            added.push_back(values[v].first + "=" + values[v].second);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), added.begin(), added.end());
    std::string result;
    for (const std::string& line : lines)
        result += line + (crlf ? "\r\n" : "\n");
    return fnReplaceAtomically(path, result, error);
}
