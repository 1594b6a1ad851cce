/*
 * Streams an upload into a temporary file in the data directory while hashing it with SHA-256. The
 * caller constructs it, feeds chunks to fnWrite, calls fnFinish to flush, sync and close the file
 * and take the digest, and then calls fnPlace to move the file to its final path. The destructor
 * deletes the temporary file unless fnPlace renamed it, and fnCleanUploadLeftovers deletes stray
 * temporary files and digest-named files that are not in the kept set.
 */
#include "service/UploadFile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

CUploadFile::CUploadFile(const std::string& dataDir) : m_strDataDir(dataDir)
{
    m_strTempPath = dataDir + "/.upload-XXXXXX";
    // mkstemp rewrites the XXXXXX in the string's own buffer, so m_strTempPath then holds the real
    // name.
    m_nFd = ::mkstemp(m_strTempPath.data());
    if (m_nFd < 0)
        throw std::runtime_error("cannot create upload file");
    ::fchmod(m_nFd, 0644);
    m_buffer.reserve(kBufferSize);
}

CUploadFile::~CUploadFile()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
    if (!m_bPlaced)
        ::unlink(m_strTempPath.c_str());
}

bool CUploadFile::fnWrite(const char* pData, std::size_t nSize)
{
    m_sha.fnUpdate(pData, nSize);
    m_nSize += nSize;
    // Buffered bytes are written first so that a large chunk written directly below does not get
    // ahead of them.
    if (m_buffer.size() + nSize > kBufferSize && !fnFlush())
        return false;
    if (nSize >= kBufferSize)
        return fnWriteAll(pData, nSize);
    m_buffer.append(pData, nSize);
    return true;
}

bool CUploadFile::fnFinish()
{
    bool bOk = fnFlush() && ::fsync(m_nFd) == 0;
    // The close runs even when the flush or sync failed, and any of the three failing makes the
    // result false.
    bOk = ::close(m_nFd) == 0 && bOk;
    m_nFd = -1;
    m_strSha256 = m_sha.fnHexDigest();
    return bOk;
}

bool CUploadFile::fnPlace(const std::string& finalPath)
{
    std::error_code error;
    // An existing regular file of the same size is taken as this upload, so the rename is skipped.
    if (fs::is_regular_file(finalPath, error) && fs::file_size(finalPath, error) == m_nSize && !error)
        return true; // the temporary copy goes away with this object
    if (::rename(m_strTempPath.c_str(), finalPath.c_str()) != 0)
        return false;
    m_bPlaced = true;
    // Syncing the directory makes the rename itself durable, not only the file's contents.
    int nDir = ::open(m_strDataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool bSynced = nDir >= 0 && ::fsync(nDir) == 0;
    if (nDir >= 0)
        ::close(nDir);
    return bSynced;
}

bool CUploadFile::fnFlush()
{
    bool bOk = fnWriteAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return bOk;
}

bool CUploadFile::fnWriteAll(const char* pData, std::size_t nSize)
{
    while (nSize > 0) {
        ssize_t nWritten = ::write(m_nFd, pData, nSize);
        if (nWritten < 0 && errno == EINTR)
            continue;
        // A write of zero bytes ends the loop as a failure, so the loop cannot spin without
        // progress.
        if (nWritten <= 0)
            return false;
        pData += nWritten;
        nSize -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

void fnCleanUploadLeftovers(const std::string& dataDir, const std::set<std::string>& keptDigests)
{
    auto fnIsDigest = [](const std::string& name) {
        // A name of 64 lowercase hex characters is the length of a SHA-256 hex digest.
        return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dataDir, error)) {
        std::string name = entry.path().filename().string();
        // Temporary files are deleted whatever their type; digest-named entries are deleted only
        // when they are regular files and not kept. The error_code overloads keep failures from
        // throwing.
        if (name.rfind(".upload-", 0) == 0 ||
            (fnIsDigest(name) && !keptDigests.count(name) && entry.is_regular_file(error)))
            fs::remove(entry.path(), error);
    }
}
