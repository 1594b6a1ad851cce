/*
 * Serves the body's bytes in order through fnRead. It walks the pieces with a piece index and an
 * offset inside the current piece, while m_nPosition counts bytes across the whole body. In-memory
 * pieces are copied straight out, plain file pieces are read by pread at the piece offset, and
 * base64 pieces are encoded one stage at a time and served from that cached text. Each read that
 * reaches a file's listed end probes one byte past it, and an empty file is probed at offset 0, so
 * growth after fnCheckFiles is caught. Failures store their message through fnAbort and return
 * kAbort; fnSeek rebuilds all cursor state from an absolute offset.
 */
#include "io/BodyReader.h"

#include "rules/Encoding.h"
#include "translations/Tr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Names the file in messages by its path, which for an adopted descriptor is the display name it
// was given.
const std::string& fnFileText(const CRequestBody::CPiece& piece)
{
    return piece.m_pFile->fnPath();
}

// pread that goes on after a signal.
ssize_t fnReadAt(int fd, char* out, size_t max, std::uint64_t offset)
{
    ssize_t got = 0;
    // A short count is returned as is: callers either accept it or loop themselves.
    do
        got = ::pread(fd, out, max, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got;
}
} // namespace

bool CBodyReader::fnCheckFiles(std::string& error) const
{
    // Runs against the sizes taken when the pieces were appended; in-memory pieces need no check.
    for (const CRequestBody::CPiece& piece : m_body.fnPieces()) {
        if (!piece.fnIsFile())
            continue;
        const CBodyFile& file = *piece.m_pFile;
        struct stat info = {};
        // A piece whose open failed has no descriptor, so its stored open error is reported
        // instead of errno.
        if (file.fnDescriptor() < 0 || ::fstat(file.fnDescriptor(), &info) != 0) {
            const std::string why =
                file.fnDescriptor() < 0 ? file.fnOpenError() : std::string(std::strerror(errno));
            error =
                fnFill(fnTr("BodyReader", "The file %1 could not be read: %2."), {fnFileText(piece), why});
            return false;
        }
        // A file that is no longer regular is reported with the same size message as one whose
        // size changed.
        if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != piece.m_nFileSize) {
            error = fnFill(
                fnTr("BodyReader", "The file %1 changed its size (%2 bytes expected, %3 found); it was "
                                   "not sent."),
                {fnFileText(piece), std::to_string(piece.m_nFileSize), std::to_string(info.st_size)});
            return false;
        }
    }
    return true;
}

size_t CBodyReader::fnAbort(std::string text)
{
    // Keeps the message for fnError and hands back kAbort, so callers can write return
    // fnAbort(...).
    m_strError = std::move(text);
    return kAbort;
}

// Whether the file still holds a byte at offset; failed is set when it cannot be read at all.
bool CBodyReader::fnHasByteAt(const CRequestBody::CPiece& piece, std::uint64_t offset, bool& failed)
{
    char byte = 0;
    // pread leaves the file offset alone, so this probe does not disturb the later reads at
    // explicit offsets.
    const ssize_t got = fnReadAt(piece.m_pFile->fnDescriptor(), &byte, 1, offset);
    if (got < 0) {
        failed = true;
        fnAbort(fnFill(fnTr("BodyReader", "The file %1 could not be read: %2."),
                       {fnFileText(piece), std::strerror(errno)}));
    }
    // 0 means end of file, the expected case; a read error also returns false but sets failed, so
    // callers must test failed separately.
    return got > 0;
}

size_t CBodyReader::fnReadFile(const CRequestBody::CPiece& piece, char* out, size_t max)
{
    // m_nOffset is below m_nFileSize here, because fnRead moves to the next piece once the offset
    // reaches its size, so nLeft is at least 1.
    const std::uint64_t nLeft = piece.m_nFileSize - m_nOffset;
    const size_t nWant = static_cast<size_t>(std::min<std::uint64_t>(nLeft, max));
    const ssize_t nGot = fnReadAt(piece.m_pFile->fnDescriptor(), out, nWant, m_nOffset);
    if (nGot < 0)
        return fnAbort(fnFill(fnTr("BodyReader", "The file %1 could not be read: %2."),
                              {fnFileText(piece), std::strerror(errno)}));
    // Zero before the listed size is reached means the file shrank after its size was taken.
    if (nGot == 0)
        return fnAbort(
            fnFill(fnTr("BodyReader", "The file %1 ended after %2 of its %3 bytes; the upload was stopped."),
                   {fnFileText(piece), std::to_string(m_nOffset), std::to_string(piece.m_nFileSize)}));
    // Only the read that brings the offset exactly to the listed size probes further: a 10-byte
    // file read in 4-byte chunks probes at offset 10 after its third read of 2 bytes.
    if (m_nOffset + static_cast<std::uint64_t>(nGot) == piece.m_nFileSize) {
        // A byte past the listed size means the file grew: the body would not be the one announced.
        bool bFailed = false;
        if (fnHasByteAt(piece, piece.m_nFileSize, bFailed))
            return fnAbort(
                fnFill(fnTr("BodyReader", "The file %1 is longer than its listed %2 bytes; the upload was "
                                          "stopped."),
                       {fnFileText(piece), std::to_string(piece.m_nFileSize)}));
        // The probe's own read error already set the message through fnAbort.
        if (bFailed)
            return kAbort;
    }
    return static_cast<size_t>(nGot);
}

// Encodes the next stretch of the file (whole 3-byte groups, the last maybe short) into the stage.
bool CBodyReader::fnStageBase64(const CRequestBody::CPiece& piece)
{
    // 48 KiB is a multiple of 3, so every stage but the last encodes to whole 4-character groups
    // with no padding.
    constexpr std::uint64_t kStageBytes = 3 * 16 * 1024;
    // m_nOffset counts base64 characters; rounding down to a group start maps it back to the file.
    // Offset 70001 is group 17500, file offset 52500, and the stage begins at text offset 70000,
    // served from its index 1.
    const std::uint64_t group = m_nOffset / 4;
    const std::uint64_t fileOffset = group * 3;
    // The last stage may be shorter and not a multiple of 3; its encoding ends in the padded final
    // group that CPiece::fnSize counts.
    const std::uint64_t want = std::min(kStageBytes, piece.m_nFileSize - fileOffset);
    std::string raw(static_cast<size_t>(want), '\0');
    std::uint64_t got = 0;
    // Unlike fnReadFile, short reads are looped over, because the stage must hold every byte of
    // its groups before encoding.
    while (got < want) {
        const ssize_t n =
            fnReadAt(piece.m_pFile->fnDescriptor(), raw.data() + got, want - got, fileOffset + got);
        if (n < 0) {
            fnAbort(fnFill(fnTr("BodyReader", "The file %1 could not be read: %2."),
                           {fnFileText(piece), std::strerror(errno)}));
            return false;
        }
        if (n == 0) {
            fnAbort(fnFill(
                fnTr("BodyReader", "The file %1 ended after %2 of its %3 bytes; the upload was stopped."),
                {fnFileText(piece), std::to_string(fileOffset + got), std::to_string(piece.m_nFileSize)}));
            return false;
        }
        got += static_cast<std::uint64_t>(n);
    }
    // Probes past the end only when this stage reaches the listed size, as fnReadFile does.
    if (fileOffset + want == piece.m_nFileSize) {
        bool bFailed = false;
        if (fnHasByteAt(piece, piece.m_nFileSize, bFailed)) {
            fnAbort(
                fnFill(fnTr("BodyReader", "The file %1 is longer than its listed %2 bytes; the upload was "
                                          "stopped."),
                       {fnFileText(piece), std::to_string(piece.m_nFileSize)}));
            return false;
        }
        if (bFailed)
            return false;
    }
    // The stage is replaced only after every check passes; a failure leaves the previous stage as
    // it was.
    m_strStaged = fnBase64Encode(raw);
    m_nStagedFrom = group * 4;
    return true;
}

size_t CBodyReader::fnReadBase64(const CRequestBody::CPiece& piece, char* out, size_t max)
{
    // The stage is reused while m_nOffset lies inside it. An empty stage covers no offsets, so the
    // first read, a seek or a step past its end restages.
    const bool bStaged = m_nOffset >= m_nStagedFrom && m_nOffset < m_nStagedFrom + m_strStaged.size();
    if (!bStaged && !fnStageBase64(piece))
        return kAbort;
    const std::uint64_t inStage = m_nOffset - m_nStagedFrom;
    // Serves at most up to the stage's end, so one call never reaches text that is not yet
    // encoded.
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(max, m_strStaged.size() - inStage));
    std::memcpy(out, m_strStaged.data() + inStage, n);
    return n;
}

size_t CBodyReader::fnRead(char* out, size_t max)
{
    const auto& pieces = m_body.fnPieces();
    // The loop only skips finished pieces; each call returns bytes from one piece at most, or 0
    // once all pieces are done.
    while (m_nPiece < pieces.size()) {
        const CRequestBody::CPiece& piece = pieces[m_nPiece];
        const std::uint64_t nSize = piece.fnSize();
        // An empty file piece is never read, so a byte at offset 0 is the only sign that it grew.
        if (piece.fnIsFile() && nSize == 0 && !m_bEmptyChecked) {
            bool bFailed = false;
            if (fnHasByteAt(piece, 0, bFailed))
                return fnAbort(
                    fnFill(fnTr("BodyReader", "The file %1 is no longer empty; the upload was stopped."),
                           {fnFileText(piece)}));
            if (bFailed)
                return kAbort;
            m_bEmptyChecked = true;
        }
        // Reaching a piece's end resets the per-piece state, including the base64 stage, which
        // belongs to one piece only.
        if (m_nOffset >= nSize) {
            ++m_nPiece;
            m_nOffset = 0;
            m_bEmptyChecked = false;
            m_strStaged.clear();
            m_nStagedFrom = 0;
            continue;
        }
        size_t nGot = 0;
        if (piece.fnIsFile()) {
            nGot = piece.m_bBase64 ? fnReadBase64(piece, out, max) : fnReadFile(piece, out, max);
            if (nGot == kAbort)
                return nGot;
        } else {
            // In-memory pieces copy straight from m_strBytes, starting at the offset inside the
            // piece.
            nGot = static_cast<size_t>(std::min<std::uint64_t>(nSize - m_nOffset, max));
            std::memcpy(out, piece.m_strBytes.data() + m_nOffset, nGot);
        }
        // Both cursors advance only after a successful read, so kAbort leaves them where the
        // failing read began.
        m_nOffset += nGot;
        m_nPosition += nGot;
        return nGot;
    }
    return 0;
}

bool CBodyReader::fnSeek(std::uint64_t offset)
{
    // Clearing the error lets a transfer that aborted be resent from an earlier offset.
    m_strError.clear();
    m_nPiece = 0;
    m_nOffset = 0;
    m_nPosition = 0;
    m_bEmptyChecked = false;
    m_strStaged.clear();
    m_nStagedFrom = 0;
    const auto& pieces = m_body.fnPieces();
    std::uint64_t nRest = offset;
    // Subtracts whole piece sizes: with pieces of 5 and 10 bytes, offset 7 lands in piece 1 at
    // offset 2, and offset 15 runs past both and ends with nothing left.
    for (; m_nPiece < pieces.size(); ++m_nPiece) {
        const std::uint64_t nSize = pieces[m_nPiece].fnSize();
        if (nRest < nSize)
            break;
        nRest -= nSize;
    }
    // An offset past the body's size fails; exactly the size is accepted and leaves the reader at
    // its end.
    if (m_nPiece == pieces.size() && nRest > 0)
        return false;
    m_nOffset = nRest;
    m_nPosition = offset;
    return true;
}

// A body that went out whole may have been received and acted on (a pin stored, a board made):
// sending it again could do it twice, so it is never rewound.
bool CBodyReader::fnCanRewind() const
{
    // fnSeek sets m_nPosition too, so a seek to the very end also counts as a body sent whole.
    return m_nPosition < m_body.fnSize();
}
