#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A file opened once for sending: every later check and read goes through this descriptor, so a
// file renamed or replaced at its path after it was opened is never what is sent.
class CBodyFile
{
public:
    // Opens path for reading without blocking on FIFOs or taking a terminal. Always returns a file;
    // one that could not be opened reports why through fnOpenError().
    static std::shared_ptr<const CBodyFile> fnOpen(const std::string& path);
    // Takes over an open descriptor (closed with the file) of a file that may have no path, such
    // as a private temporary one; displayName stands for the path in what is said about it.
    static std::shared_ptr<const CBodyFile> fnAdopt(int fd, std::string displayName);
    ~CBodyFile();
    CBodyFile(const CBodyFile&) = delete;
    CBodyFile& operator=(const CBodyFile&) = delete;

    const std::string& fnPath() const { return m_strPath; }
    int fnDescriptor() const { return m_nFd; }
    // Empty when the file is open, else why it is not ("No such file or directory").
    const std::string& fnOpenError() const { return m_strOpenError; }
    // Why the open file cannot be sent as a photo (not a regular file), or empty; size is filled in.
    std::string fnCheckRegular(std::uint64_t& size) const;

private:
    CBodyFile(std::string path, int fd, std::string openError);

    std::string m_strPath;
    int m_nFd = -1;
    std::string m_strOpenError;
};
