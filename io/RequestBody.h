#pragma once

#include "io/BodyFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A request body made of in-memory pieces and whole-file pieces, sent in order and streamed:
// a file piece is read while it is sent, never held in memory whole.
class CRequestBody
{
public:
    void fnAppend(std::string_view bytes);
    // The file's size is taken by the caller; a file that no longer has that size when it is
    // sent fails the request instead of sending a short or long body. The path is opened here,
    // once; the open file is what is sent.
    void fnAppendFile(const std::string& path, std::uint64_t size);
    void fnAppendFile(std::shared_ptr<const CBodyFile> file, std::uint64_t size);
    // The file's base64 text (RFC 4648), made while it is sent: 4 * ceil(size / 3) bytes.
    void fnAppendFileBase64(std::shared_ptr<const CBodyFile> file, std::uint64_t size);
    std::uint64_t fnSize() const;
    // The whole body in memory (reads the files); for tests and small bodies only.
    std::string fnToString() const;

    struct CPiece
    {
        std::string m_strBytes;                   // in-memory piece, or
        std::shared_ptr<const CBodyFile> m_pFile; // a file piece when set
        std::uint64_t m_nFileSize = 0;
        bool m_bBase64 = false; // the file goes as its base64 text

        bool fnIsFile() const { return m_pFile != nullptr; }
        // Bytes this piece adds to the body.
        std::uint64_t fnSize() const
        {
            return !m_pFile ? m_strBytes.size() : m_bBase64 ? (m_nFileSize + 2) / 3 * 4 : m_nFileSize;
        }
    };
    const std::vector<CPiece>& fnPieces() const { return m_pieces; }

private:
    std::vector<CPiece> m_pieces;
};
