/*
 * Gives tests a private scratch folder and byte builders for their inputs. CTempDir makes a fresh
 * folder with mkdtemp in its constructor and removes the whole tree in its destructor, so every
 * path it hands out is only valid while the object lives. File writes go through fnWrite, which
 * fnWriteSparse and fnWritePhoto both call. The free functions build byte strings without touching
 * disk: a repeating pattern, seeded pseudo-random bytes, and a small RGB TIFF whose header
 * fnTiffBytes extends with pixels. fnReadFile reads a file back for comparison.
 */
#include "tests/support/TempDir.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

CTempDir::CTempDir(const std::string& prefix)
{
    // mkdtemp replaces the trailing XXXXXX in place, so the string must be writable and must end
    // in exactly that pattern; the folder it creates is mode 0700.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    m_path = pattern;
}

CTempDir::~CTempDir()
{
    std::error_code error;
    // The error_code overload keeps a destructor from throwing when removal fails; any failure is
    // ignored.
    std::filesystem::remove_all(m_path, error);
}

std::string CTempDir::fnWrite(const std::string& name, const std::string& bytes) const
{
    const std::filesystem::path path = m_path / name;
    std::error_code error;
    // Lets a name such as "a/b/c.jpg" create its subfolders; failures are ignored here and only
    // show as a missing file.
    std::filesystem::create_directories(path.parent_path(), error);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::string CTempDir::fnWriteSparse(const std::string& name, std::uintmax_t size) const
{
    // Creates the file empty first, then extends it to size bytes; unlike fnWrite, resize_file
    // throws if it fails.
    const std::string path = fnWrite(name, "");
    std::filesystem::resize_file(path, size);
    return path;
}

std::string CTempDir::fnWritePhoto(const std::string& name, std::size_t size, unsigned seed) const
{
    return fnWrite(name, fnRandomBytes(size, seed));
}

std::string fnPatternBytes(std::size_t size, unsigned seed)
{
    // Because 7 is odd, any 256 consecutive offsets hold every byte value once; with seed 0,
    // offset 37 gives 259 & 0xFF = 3.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

std::string fnRandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string fnTiffHeader(std::uint32_t width, std::uint32_t height)
{
    // "II" marks little-endian byte order, and the 8 that follows is the offset of the first
    // directory, which starts right after this 8-byte header.
    std::string bytes("II*\0\x08\0\0\0", 8);
    auto put16 = [&](std::uint16_t v) {
        bytes.append({char(v & 0xFF), char(v >> 8)});
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF), put16(v >> 16);
    };
    // 8 header bytes, a 2-byte entry count, ten 12-byte entries, a 4-byte next-directory offset
    // and three 2-byte sample sizes give 140; the triple itself starts 6 bytes earlier, at 134.
    const std::uint32_t stripAt = 8 + 2 + 10 * 12 + 4 + 6; // after the IFD and the bits-per-sample triple
    const std::pair<std::uint16_t, std::uint32_t> tags[] = {
        {256, width}, {257, height}, {258, stripAt - 6},        {259, 1}, {262, 2}, {273, stripAt},
        {277, 3},     {278, height}, {279, width * height * 3}, {284, 1}};
    // The number of entries, which must match the ten in tags.
    put16(10);
    for (const auto& [tag, value] : tags) {
        put16(tag);
        const bool isShort = tag == 258 || tag == 259 || tag == 262 || tag == 277 || tag == 284;
        put16(isShort ? 3 : 4); // SHORT or LONG
        // Tag 258 carries three values, which need 6 bytes and do not fit the 4-byte value field,
        // so its value is the offset 134 of the triple written at the end.
        put32(tag == 258 ? 3 : 1);
        put32(value);
    }
    // A zero offset ends the chain of directories after this one.
    put32(0);
    put16(8), put16(8), put16(8);
    return bytes;
}

std::string fnTiffBytes(std::uint32_t width, std::uint32_t height)
{
    std::string bytes = fnTiffHeader(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            bytes.append({char(x * 255 / width), char(y * 255 / height), char(128)});
    return bytes;
}

std::string fnReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    // Copies the whole stream buffer; if the file could not be opened nothing is inserted and the
    // result is empty.
    bytes << file.rdbuf();
    return bytes.str();
}
