#pragma once

#include "tests/support/TempDir.h"

#include <cstddef>
#include <fstream>
#include <string>

// Writes name in dir, size bytes in all: head, then lines of filler, then tail (which no reader
// with a sane cap gets to see). Returns its path.
inline std::string fnWriteHugeIni(const CTempDir& dir, const std::string& name, const std::string& head,
                                  const std::string& tail, std::size_t size = 100u * 1024 * 1024)
{
    std::ofstream file(dir.fnPath(name), std::ios::binary);
    file << head;
    const std::string line = "Filler=" + std::string(1016, 'f') + "\n";
    for (std::size_t n = head.size() + tail.size(); n < size; n += line.size())
        file << line;
    file << tail;
    return dir.fnPath(name);
}
