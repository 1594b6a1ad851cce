/*
 * Builds the ordered piece list behind a request body. Consecutive in-memory appends merge into
 * one piece, while each file, plain or base64, becomes its own piece holding the shared open file
 * and the size the caller gave. fnSize sums the sizes as announced, and fnToString reads each file
 * whole through pread.
 */
#include "io/RequestBody.h"

#include "rules/Encoding.h"

#include <unistd.h>

void CRequestBody::fnAppend(std::string_view bytes)
{
    // Merges only into a trailing in-memory piece, which keeps the order: text, file, text gives
    // three pieces.
    if (!m_pieces.empty() && !m_pieces.back().fnIsFile())
        m_pieces.back().m_strBytes.append(bytes);
    else
        m_pieces.push_back(CPiece{std::string(bytes), nullptr, 0, false});
}

void CRequestBody::fnAppendFile(const std::string& path, std::uint64_t size)
{
    // The path is opened now, once; a failed open still yields a piece, and
    // CBodyReader::fnCheckFiles reports it later.
    fnAppendFile(CBodyFile::fnOpen(path), size);
}

void CRequestBody::fnAppendFile(std::shared_ptr<const CBodyFile> file, std::uint64_t size)
{
    m_pieces.push_back(CPiece{{}, std::move(file), size, false});
}

void CRequestBody::fnAppendFileBase64(std::shared_ptr<const CBodyFile> file, std::uint64_t size)
{
    m_pieces.push_back(CPiece{{}, std::move(file), size, true});
}

std::uint64_t CRequestBody::fnSize() const
{
    std::uint64_t nSize = 0;
    for (const CPiece& piece : m_pieces)
        nSize += piece.fnSize();
    return nSize;
}

std::string CRequestBody::fnToString() const
{
    std::string strText;
    for (const CPiece& piece : m_pieces) {
        if (!piece.fnIsFile()) {
            strText += piece.m_strBytes;
            continue;
        }
        std::string bytes;
        char buffer[65536];
        const int fd = piece.m_pFile->fnDescriptor();
        // Reads from offset 0 until end of file or an error and skips pieces whose open failed, so
        // the text reflects the file now, not its listed size.
        for (off_t offset = 0; fd >= 0;) {
            const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
        strText += piece.m_bBase64 ? fnBase64Encode(bytes) : bytes;
    }
    return strText;
}
