#include "io/BodyFile.h"

#include "translations/Tr.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Why a device was not opened; its words come from fnCheckRegular.
constexpr const char* kIsDevice = "it is a device";
} // namespace

CBodyFile::CBodyFile(std::string path, int fd, std::string openError)
    : m_strPath(std::move(path)), m_nFd(fd), m_strOpenError(std::move(openError))
{}

CBodyFile::~CBodyFile()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

std::shared_ptr<const CBodyFile> CBodyFile::fnOpen(const std::string& path)
{
    // Devices are not even opened: opening some (tapes, modems) already acts on them. What is
    // sent is judged on the descriptor below; this look by name only keeps devices shut.
    struct stat named = {};
    if (::stat(path.c_str(), &named) == 0 && (S_ISCHR(named.st_mode) || S_ISBLK(named.st_mode)))
        return std::shared_ptr<const CBodyFile>(new CBodyFile(path, -1, kIsDevice));
    // O_NONBLOCK: opening a FIFO must not wait for a writer; reads of regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const std::string error = fd < 0 ? std::strerror(errno) : std::string();
    return std::shared_ptr<const CBodyFile>(new CBodyFile(path, fd, error));
}

std::shared_ptr<const CBodyFile> CBodyFile::fnAdopt(int fd, std::string displayName)
{
    return std::shared_ptr<const CBodyFile>(new CBodyFile(
        std::move(displayName), fd, fd < 0 ? fnTr("BodyFile", "no file was given") : std::string()));
}

std::string CBodyFile::fnCheckRegular(std::uint64_t& size) const
{
    if (m_nFd < 0)
        return m_strOpenError == kIsDevice
                   ? fnTr("BodyFile", "it is a device, not a photo file.")
                   : fnFill(fnTr("BodyFile", "it cannot be opened: %1."), {m_strOpenError});
    struct stat info = {};
    if (::fstat(m_nFd, &info) != 0)
        return fnFill(fnTr("BodyFile", "it cannot be read: %1."), {std::strerror(errno)});
    if (S_ISDIR(info.st_mode))
        return fnTr("BodyFile", "it is a folder, not a photo file.");
    if (S_ISFIFO(info.st_mode))
        return fnTr("BodyFile", "it is a pipe, not a photo file.");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return fnTr("BodyFile", "it is a device, not a photo file.");
    if (!S_ISREG(info.st_mode))
        return fnTr("BodyFile", "it is not a regular file.");
    size = static_cast<std::uint64_t>(info.st_size);
    return {};
}
