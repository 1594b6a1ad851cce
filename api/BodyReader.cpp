/*
 * Streams a CRequestBody to libcurl piece by piece, where each piece is either bytes held in
 * memory or a file of a listed size read from disk. fnRead keeps a cursor made of the piece index,
 * the offset within that piece and the overall position. File pieces are opened only when reached,
 * at the current offset, and closed once their last byte is read. fnCheckFiles runs before the
 * transfer, and fnSeek resets the cursor when libcurl rewinds. A file that vanishes, shrinks or
 * grows mid-upload aborts the read, with its message kept in m_strError; the static fnOnRead and
 * fnOnSeek adapt these methods to libcurl's callback signatures.
 */
#include "BodyReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <sys/stat.h>

// Closing here releases a file left open when a transfer stopped in the middle of a file piece.
CBodyReader::~CBodyReader()
{
    fnClose();
}

// Compares each file piece with the file system before anything is sent, so a missing, replaced or
// resized file fails with a message instead of producing a body whose length differs from the
// announced one. Memory pieces are skipped, and error is set only on failure.
bool CBodyReader::fnCheckFiles(std::string& error) const
{
    for (const CRequestBody::CPiece& piece : m_body.fnPieces()) {
        if (piece.m_strFilePath.empty())
            continue;
        struct stat info = {};
        if (::stat(piece.m_strFilePath.c_str(), &info) != 0) {
            error = "The file " + piece.m_strFilePath + " could not be read: " + std::strerror(errno) + ".";
            return false;
        }
        // A directory or device also passes stat, so the piece must be a regular file as well as
        // have exactly the recorded size.
        if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != piece.m_nFileSize) {
            error = "The file " + piece.m_strFilePath + " changed its size (" +
                    std::to_string(piece.m_nFileSize) + " bytes expected, " + std::to_string(info.st_size) +
                    " found); it was not sent.";
            return false;
        }
    }
    return true;
}

void CBodyReader::fnClose()
{
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
}

// Returns libcurl's abort code, so a read path can store the message, release the file and hand
// the result straight back in one statement.
size_t CBodyReader::fnAbort(std::string text)
{
    m_strError = std::move(text);
    fnClose();
    return CURL_READFUNC_ABORT;
}

// On failure the message is already stored through fnAbort, so callers only need the false.
bool CBodyReader::fnOpenAt(const CRequestBody::CPiece& piece, std::uint64_t offset)
{
    m_pFile = std::fopen(piece.m_strFilePath.c_str(), "rb");
    if (!m_pFile) {
        fnAbort("The file " + piece.m_strFilePath + " could not be opened: " + std::strerror(errno) + ".");
        return false;
    }
    // The seek matters after fnSeek lands mid-file: with m_nOffset at 4096, the next bytes read
    // are file bytes 4096 onward.
    if (::fseeko(m_pFile, static_cast<off_t>(offset), SEEK_SET) != 0) {
        fnAbort("The file " + piece.m_strFilePath + " could not be read: " + std::strerror(errno) + ".");
        return false;
    }
    return true;
}

// Reads at most max bytes of what remains of the file piece. For example, a 10000-byte file at
// offset 8000 with max 16384 asks for 2000 bytes. A zero read while bytes are still owed means the
// file shrank.
size_t CBodyReader::fnReadFile(const CRequestBody::CPiece& piece, char* out, size_t max)
{
    if (!m_pFile && !fnOpenAt(piece, m_nOffset))
        return CURL_READFUNC_ABORT;
    std::uint64_t nLeft = piece.m_nFileSize - m_nOffset;
    size_t nWant = static_cast<size_t>(std::min<std::uint64_t>(nLeft, max));
    size_t nGot = nWant ? std::fread(out, 1, nWant, m_pFile) : 0;
    if (nGot == 0 && nWant > 0)
        return fnAbort("The file " + piece.m_strFilePath + " ended after " + std::to_string(m_nOffset) +
                       " of its " + std::to_string(piece.m_nFileSize) + " bytes; the upload was stopped.");
    // At the piece's last byte the file is probed once more and then closed, so the next file
    // piece opens its own file.
    if (m_nOffset + nGot == piece.m_nFileSize) {
        // A byte past the listed size means the file grew: the body would not be the one announced.
        if (std::fgetc(m_pFile) != EOF)
            return fnAbort("The file " + piece.m_strFilePath + " is longer than its listed " +
                           std::to_string(piece.m_nFileSize) + " bytes; the upload was stopped.");
        fnClose();
    }
    return nGot;
}

// A zero-size file piece sends no bytes, so fnReadFile would never open it. This probe is the only
// check that the file stayed empty.
bool CBodyReader::fnCheckEmpty(const CRequestBody::CPiece& piece)
{
    if (!fnOpenAt(piece, 0))
        return false;
    if (std::fgetc(m_pFile) != EOF) {
        fnAbort("The file " + piece.m_strFilePath + " is no longer empty; the upload was stopped.");
        return false;
    }
    fnClose();
    return true;
}

// Fills out with bytes from one piece per call and returns their count, 0 once every piece is
// sent, or CURL_READFUNC_ABORT. Finished and empty pieces are stepped over inside the loop, so a
// call returns short at a piece boundary rather than spanning two pieces.
size_t CBodyReader::fnRead(char* out, size_t max)
{
    const auto& pieces = m_body.fnPieces();
    while (m_nPiece < pieces.size()) {
        const CRequestBody::CPiece& piece = pieces[m_nPiece];
        bool bFile = !piece.m_strFilePath.empty();
        std::uint64_t nSize = bFile ? piece.m_nFileSize : piece.m_strBytes.size();
        // Runs when the cursor reaches an empty file piece, before the check below skips it.
        if (bFile && nSize == 0 && !fnCheckEmpty(piece))
            return CURL_READFUNC_ABORT;
        if (m_nOffset >= nSize) {
            ++m_nPiece;
            m_nOffset = 0;
            continue;
        }
        size_t nGot = 0;
        if (bFile) {
            nGot = fnReadFile(piece, out, max);
            if (nGot == CURL_READFUNC_ABORT)
                return nGot;
        } else {
            nGot = static_cast<size_t>(std::min<std::uint64_t>(nSize - m_nOffset, max));
            std::memcpy(out, piece.m_strBytes.data() + m_nOffset, nGot);
        }
        m_nOffset += nGot;
        m_nPosition += nGot;
        return nGot;
    }
    return 0;
}

// Moves the cursor to an absolute body offset by subtracting piece sizes in turn. With pieces of
// 100 and 50 bytes, offset 120 stops at the second piece with m_nOffset 20. Offset 150 leaves the
// cursor at the end and succeeds, while 151 returns false.
bool CBodyReader::fnSeek(std::uint64_t offset)
{
    // Any open file is dropped because the target may be another piece or another offset;
    // fnReadFile reopens it when needed.
    fnClose();
    m_strError.clear();
    m_nPiece = 0;
    m_nOffset = 0;
    m_nPosition = 0;
    const auto& pieces = m_body.fnPieces();
    std::uint64_t nRest = offset;
    for (; m_nPiece < pieces.size(); ++m_nPiece) {
        const auto& piece = pieces[m_nPiece];
        std::uint64_t nSize = piece.m_strFilePath.empty() ? piece.m_strBytes.size() : piece.m_nFileSize;
        if (nRest < nSize)
            break;
        nRest -= nSize;
    }
    if (m_nPiece == pieces.size() && nRest > 0)
        return false;
    m_nOffset = nRest;
    m_nPosition = offset;
    return true;
}

size_t CBodyReader::fnOnRead(char* buffer, size_t size, size_t count, void* user)
{
    return static_cast<CBodyReader*>(user)->fnRead(buffer, size * count);
}

// Only absolute seeks to a non-negative offset are accepted.
int CBodyReader::fnOnSeek(void* user, std::int64_t offset, int origin)
{
    auto* reader = static_cast<CBodyReader*>(user);
    if (origin != SEEK_SET || offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    // libcurl rewinds to send the request again when a reused connection died without a reply.
    // A body that went out whole may have been received and acted on (a pin stored, a board
    // made): sending it again could do it twice, so that request fails instead.
    if (reader->fnSent() >= reader->m_body.fnSize())
        return CURL_SEEKFUNC_CANTSEEK;
    // An offset past the body's end gives CURL_SEEKFUNC_FAIL, which ends the transfer.
    return reader->fnSeek(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}
