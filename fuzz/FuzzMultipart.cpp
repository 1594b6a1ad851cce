#include "service/Multipart.h"

#include <cstdint>

// Input: a Content-Type value, a zero byte, the body. The body is fed in pieces whose sizes come
// from the body's own bytes, so every split point gets tried; the content handed out never holds
// more bytes than came in.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    const std::size_t nSplit = input.find('\0');
    const std::string_view type = input.substr(0, nSplit);
    const std::string_view body =
        nSplit == std::string_view::npos ? std::string_view() : input.substr(nSplit + 1);
    for (std::string_view header = body; !header.empty(); header.remove_suffix(header.size() / 2 + 1))
        fnParsePartHeader(header);
    std::optional<std::string> boundary = fnBoundaryFromContentType(type);
    if (!boundary)
        boundary = "b";
    std::size_t nContent = 0;
    CMultipartParser parser(*boundary, {[](const CPartHeader&) { return true; },
                                        [&](const char*, std::size_t n) {
                                            nContent += n;
                                            return true;
                                        },
                                        [] {
                                            return true;
                                        }});
    for (std::size_t nAt = 0; nAt < body.size();) {
        const std::size_t nPiece = 1 + static_cast<unsigned char>(body[nAt]) % 17;
        const std::string_view piece = body.substr(nAt, nPiece);
        if (!parser.fnFeed(piece.data(), piece.size()))
            break;
        nAt += piece.size();
    }
    if (nContent > body.size())
        __builtin_trap();
    return 0;
}
