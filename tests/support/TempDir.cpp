#include "TempDir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

CTempDir::CTempDir(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    m_path = pattern;
}

CTempDir::~CTempDir()
{
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

std::string CTempDir::fnWrite(const std::string& name, const std::string& bytes) const
{
    const std::filesystem::path path = m_path / name;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::string CTempDir::fnWriteSparse(const std::string& name, std::uintmax_t size) const
{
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

std::string fnReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}
