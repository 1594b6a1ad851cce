#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// A private folder under the system's temporary folder (mode 0700), removed with all it holds by
// the destructor. The one temporary folder of the tests.
class CTempDir
{
public:
    explicit CTempDir(const std::string& prefix = "corvalen-test");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& fnDir() const { return m_path; }
    // The path of name inside the folder; fnPath("") is the folder itself with a closing '/'.
    std::string fnPath(const std::string& name) const { return (m_path / name).string(); }
    // Writes bytes to name (creating the folders on the way) and returns its path.
    std::string fnWrite(const std::string& name, const std::string& bytes) const;
    // A sparse file of size zero bytes: it costs no disk, however large; returns its path.
    std::string fnWriteSparse(const std::string& name, std::uintmax_t size) const;
    // A photo of size bytes that no other seed gives, zero bytes included; returns its path.
    std::string fnWritePhoto(const std::string& name, std::size_t size, unsigned seed) const;

private:
    std::filesystem::path m_path;
};

// Bytes 0..255 in a pattern, so offsets and zero bytes show in any comparison.
std::string fnPatternBytes(std::size_t size, unsigned seed = 0);
// Pseudo-random bytes, the same for the same seed.
std::string fnRandomBytes(std::size_t size, unsigned seed);
// A baseline TIFF written by hand: 8-bit RGB, one uncompressed strip of a colour gradient.
std::string fnTiffBytes(std::uint32_t width, std::uint32_t height);
// The same TIFF's header alone: its width x height x 3 bytes of pixels follow right after it.
std::string fnTiffHeader(std::uint32_t width, std::uint32_t height);
// A whole file's bytes; empty when it cannot be read.
std::string fnReadFile(const std::filesystem::path& path);
