#pragma once

#include "io/RequestBody.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds a CRequestBody to the transport piece by piece. A file piece is read from its open descriptor in
// the chunks libcurl asks for; a file that ends early or holds more than its listed size aborts
// the transfer, so a short or padded body never goes out.
class CBodyReader
{
public:
    explicit CBodyReader(const CRequestBody& body) : m_body(body) {}
    CBodyReader(const CBodyReader&) = delete;
    CBodyReader& operator=(const CBodyReader&) = delete;

    // Checks before sending that every file is open, regular and of its listed size.
    bool fnCheckFiles(std::string& error) const;
    static constexpr size_t kAbort = SIZE_MAX;
    // Up to max bytes into out; 0 at the end; kAbort on failure (see fnError).
    size_t fnRead(char* out, size_t max);
    // Positions the reader at an absolute body offset (the transport rewinds when it resends).
    bool fnSeek(std::uint64_t offset);
    // Whether the body may be sent again from an earlier offset: not once it went out whole.
    bool fnCanRewind() const;

    std::uint64_t fnSent() const { return m_nPosition; }
    const std::string& fnError() const { return m_strError; }

private:
    size_t fnReadFile(const CRequestBody::CPiece& piece, char* out, size_t max);
    size_t fnReadBase64(const CRequestBody::CPiece& piece, char* out, size_t max);
    bool fnStageBase64(const CRequestBody::CPiece& piece);
    bool fnHasByteAt(const CRequestBody::CPiece& piece, std::uint64_t offset, bool& failed);
    size_t fnAbort(std::string text);

    const CRequestBody& m_body;
    size_t m_nPiece = 0;           // index of the piece being sent
    std::uint64_t m_nOffset = 0;   // offset inside that piece
    std::uint64_t m_nPosition = 0; // offset inside the whole body
    bool m_bEmptyChecked = false;  // the current empty file piece was found still empty
    // Base64 of the current file piece around m_nOffset, made from whole 3-byte groups.
    std::string m_strStaged;
    std::uint64_t m_nStagedFrom = 0; // offset of m_strStaged in the piece's base64 text
    std::string m_strError;
};
