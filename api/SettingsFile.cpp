/*
 * Finds the user's settings file and rewrites chosen keys of one section of it without losing the
 * rest. fnWriteSettings first rejects any section, key or value that would break a line, then
 * makes the folder private, reads the current text, applies each key in order through
 * CIniFile::fnSetValue, and swaps the result in through a temporary file. CFd closes each
 * descriptor it still owns when it goes out of scope. Each failure comes back as a translated
 * sentence that carries the path and the system's reason.
 */
#include "api/SettingsFile.h"

#include "ini/IniFile.h"
#include "translations/Tr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Closes a descriptor when it goes out of scope.
class CFd
{
public:
    explicit CFd(int fd) : m_nFd(fd) {}
    ~CFd()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int fnGet() const { return m_nFd; }
    // Gives the descriptor up to the caller, so a close whose result must be checked happens once
    // and the destructor does not close it again.
    int fnRelease() { return std::exchange(m_nFd, -1); }

private:
    int m_nFd;
};

// text: a sentence marked with fnTrMark, %1 the path, %2 the system's reason.
std::string fnSystemError(const char* text, const std::string& path)
{
    // errno is saved first because building the translated text may call functions that overwrite
    // it.
    const int nError = errno; // before a translation could change it
    return fnFill(fnTr("SettingsFile", text), {path, std::strerror(nError)});
}

// The folder of the file: made (with its parents) when missing, private in any case.
bool fnPrepareFolder(const std::string& folder, std::string& error)
{
    // The search starts past the first character so an absolute path does not try to make "/". For
    // "/h/u/.config/corvalen" the parts tried are "/h", "/h/u", "/h/u/.config" and then the whole
    // path; folders that already exist are allowed.
    for (std::size_t nSlash = folder.find('/', 1);; nSlash = folder.find('/', nSlash + 1)) {
        const std::string part = folder.substr(0, nSlash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error =
                fnSystemError(fnTrMark("SettingsFile", "Corvalen could not make the folder %1: %2."), part);
            return false;
        }
        if (nSlash == std::string::npos)
            break;
    }
    struct stat info = {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = fnFill(fnTr("SettingsFile", "Corvalen could not use the folder %1: it is not a folder."),
                       {folder});
        return false;
    }
    // Only the last folder is made private, since the parents may be the user's home or shared
    // places.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        error = fnSystemError(fnTrMark("SettingsFile", "Corvalen could not make private the folder %1: %2."),
                              folder);
        return false;
    }
    return true;
}

// The file's text today: empty when it does not exist; false when it cannot be read or is no
// plain file.
bool fnReadCurrent(const std::string& path, std::string& text, std::string& error)
{
    struct stat info = {};
    // lstat, not stat, so a symbolic link is seen as one and refused below rather than followed; a
    // missing file gives empty text, and the file is created by the write.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        error = fnSystemError(fnTrMark("SettingsFile", "Corvalen could not read %1: %2."), path);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error =
            fnFill(fnTr("SettingsFile", "Corvalen will not replace %1: it is not a plain file. Move it away, "
                                        "or write the settings into it by hand."),
                   {path});
        return false;
    }
    if (static_cast<std::size_t>(info.st_size) > CIniFile::s_nMaxFileBytes) {
        error = fnFill(
            fnTr("SettingsFile", "Corvalen will not rewrite %1: it is larger than a settings file can be."),
            {path});
        return false;
    }
    // O_NOFOLLOW refuses a link swapped in after the lstat; a failed open skips the loop and falls
    // through to the read error.
    CFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    char chunk[16 * 1024];
    for (ssize_t nRead = 0; fd.fnGet() >= 0;) {
        nRead = ::read(fd.fnGet(), chunk, sizeof chunk);
        if (nRead == 0)
            return true;
        if (nRead > 0)
            text.append(chunk, static_cast<std::size_t>(nRead));
        else if (errno != EINTR)
            break;
    }
    error = fnSystemError(fnTrMark("SettingsFile", "Corvalen could not read %1: %2."), path);
    return false;
}

// Keeps writing until every byte is out, because write may take only part; EINTR is retried, while
// a zero-byte write fails so the loop cannot spin.
bool fnWriteAll(int fd, const std::string& text)
{
    std::size_t nDone = 0;
    while (nDone < text.size()) {
        const ssize_t nWritten = ::write(fd, text.data() + nDone, text.size() - nDone);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        nDone += static_cast<std::size_t>(nWritten);
    }
    return true;
}

// Writes text to a temporary file beside path, syncs it and renames it over path, then syncs the
// folder so the rename itself lasts.
bool fnReplaceFile(const std::string& folder, const std::string& path, const std::string& text,
                   std::string& error)
{
    std::string temporary = path + ".XXXXXX";
    // mkostemp replaces the X's to make a name beside the target, so the rename stays within one
    // file system.
    CFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.fnGet() < 0) {
        error = fnSystemError(fnTrMark("SettingsFile", "Corvalen could not write a file in %1: %2."), folder);
        return false;
    }
    // fchmod runs before any byte is written, so the secret is never in a file others may read;
    // the descriptor is released for close because a failed close can mean lost data.
    const bool bWritten = ::fchmod(fd.fnGet(), 0600) == 0 && fnWriteAll(fd.fnGet(), text) &&
                          ::fsync(fd.fnGet()) == 0 && ::close(fd.fnRelease()) == 0;
    // On any failure the temporary file is removed, and the file at path stays the old one.
    if (!bWritten || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = fnSystemError(fnTrMark("SettingsFile", "Corvalen could not write %1: %2."), path);
        ::unlink(temporary.c_str());
        return false;
    }
    // By this point the rename has already happened, so a failure here reports an error while the
    // new text is in place.
    CFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fnGet() < 0 || ::fsync(dir.fnGet()) != 0) {
        error = fnSystemError(fnTrMark("SettingsFile", "Corvalen could not sync the folder %1: %2."), folder);
        return false;
    }
    return true;
}

bool fnHasLineBreak(const std::string& text)
{
    // The length 3 is needed so the NUL is part of the set; the literal alone would end at it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

} // namespace

std::string fnSettingsFilePath()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_CONFIG_HOME counts as unset; with HOME unset too, the path becomes
    // "/.config/corvalen/corvalen.conf".
    const std::string folder =
        configHome && *configHome ? configHome : std::string(home ? home : "") + "/.config";
    return folder + "/corvalen/corvalen.conf";
}

bool fnWriteSettings(const std::string& path, const std::string& section, const CSettingValues& values,
                     std::string& error)
{
    for (const auto& [key, value] : values) {
        // Every pair is checked before the disk is touched, so a bad value leaves no folder made
        // and no file changed.
        if (fnHasLineBreak(section) || fnHasLineBreak(key) || fnHasLineBreak(value) || key.empty()) {
            error = fnFill(fnTr("SettingsFile", "The setting %1 must be one line of text."), {key});
            return false;
        }
    }
    const std::size_t nSlash = path.rfind('/');
    // A path without a slash lives in the current folder.
    const std::string folder = nSlash == std::string::npos ? "." : path.substr(0, nSlash);
    std::string text;
    if (!fnPrepareFolder(folder, error) || !fnReadCurrent(path, text, error))
        return false;
    for (const auto& [key, value] : values)
        text = CIniFile::fnSetValue(text, section, key, value);
    return fnReplaceFile(folder, path, text, error);
}

bool fnWriteSettings(const std::string& section, const CSettingValues& values, std::string& error)
{
    return fnWriteSettings(fnSettingsFilePath(), section, values, error);
}
