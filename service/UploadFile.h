#pragma once

#include "service/Crypto.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

// The image being received: a temporary file in the data folder that disappears unless it is
// moved into place under its SHA-256 name. The pin's row is committed only after the bytes and
// then the new name are on the disk (file fsync, rename, folder fsync), so a power cut leaves at
// worst an image without a row, which the next start removes.
class CUploadFile
{
public:
    explicit CUploadFile(const std::string& dataDir);
    ~CUploadFile();
    CUploadFile(const CUploadFile&) = delete;
    CUploadFile& operator=(const CUploadFile&) = delete;

    bool fnWrite(const char* pData, std::size_t nSize);
    // Writes out, syncs to the disk and closes; the digest is then known.
    bool fnFinish();
    // Renames into place and syncs the folder. An image already stored under the same digest is
    // kept when it has the full size.
    bool fnPlace(const std::string& finalPath);
    std::uint64_t fnSize() const { return m_nSize; }
    const std::string& fnSha256() const { return m_strSha256; }

private:
    static constexpr std::size_t kBufferSize = 1 << 20;
    bool fnFlush();
    bool fnWriteAll(const char* pData, std::size_t nSize);

    std::string m_strDataDir;
    std::string m_strTempPath;
    int m_nFd = -1;
    std::string m_buffer;
    CSha256 m_sha;
    std::uint64_t m_nSize = 0;
    std::string m_strSha256;
    bool m_bPlaced = false;
};

// Removes what an interrupted upload can leave in the data folder: temporary files, and images
// moved into place whose pin was never committed (named by a digest no pin has). Only for a
// folder no running server is writing to.
void fnCleanUploadLeftovers(const std::string& dataDir, const std::set<std::string>& keptDigests);
