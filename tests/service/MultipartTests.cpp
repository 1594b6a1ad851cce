// The stand-in's multipart reader, fed the way a socket feeds it: in pieces of any size.

#include "rules/FormData.h"
#include "service/Multipart.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// One part as the callbacks built it: the name and file name come from its header, and the content
// comes from every data chunk that followed.
struct CPart
{
    std::string m_strName, m_strContent;
    std::optional<std::string> m_strFileName;
};

// m_bOk turns false when fnFeed refuses a piece. m_bComplete is read only after feeding ends, so a
// body can be accepted and still be incomplete.
struct CParsed
{
    std::vector<CPart> m_parts;
    bool m_bOk = true;
    bool m_bComplete = false;
};

// The header callback opens a new part and the data callback appends to the newest one, so content
// split over any number of calls ends up in one string. Feeding stops at the first refusal.
CParsed fnParse(const std::string& boundary, const std::string& body, std::size_t nPiece)
{
    CParsed parsed;
    CMultipartParser parser(boundary,
                            {[&](const CPartHeader& header) {
                                 parsed.m_parts.push_back({header.m_strName, "", header.m_strFileName});
                                 return true;
                             },
                             [&](const char* pData, std::size_t nSize) {
                                 parsed.m_parts.back().m_strContent.append(pData, nSize);
                                 return true;
                             },
                             [] {
                                 return true;
                             }});
    for (std::size_t i = 0; i < body.size() && parsed.m_bOk; i += nPiece)
        parsed.m_bOk = parser.fnFeed(body.data() + i, std::min(nPiece, body.size() - i));
    parsed.m_bComplete = parser.fnIsComplete();
    return parsed;
}

// In these cases the boundary is found with any letter case in the type and with no space after
// ';'. It may be quoted, even with a space inside, or bare, and other parameters may follow it.
// multipart/mixed, a missing boundary and an empty quoted boundary all give nullopt.
TEST(MultipartBoundary, TakesQuotedAndBareBoundariesAndRefusesOthers)
{
    struct CCase
    {
        const char* m_pType;
        std::optional<std::string> m_expected;
    } cases[] = {
        {"multipart/form-data; boundary=\"abc 12\"", "abc 12"},
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;boundary=\"x\"; charset=utf-8", "x"},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"application/octet-stream", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fnBoundaryFromContentType(c.m_pType), c.m_expected) << c.m_pType;
}

// Browsers escape only ", CR and LF in a file name and leave '%' as it is, so a name is kept
// exactly as it came: no escape in it can be told from the same characters in a real name.
TEST(MultipartFileName, IsKeptExactlyAsSent)
{
    // The names hold backslashes, percent runs that would decode and percent runs that would not,
    // and non-ASCII bytes. Each name must come back byte for byte.
    for (const char* pName : {"C:\\scans\\a%22b%0D%0a.tif", "100%25 done.tif", "100% done.tif", "%41%2F%.tif",
                              "caf\xC3\xA9 + cr\xC3\xA8me.tif", "plain.tif"}) {
        auto header =
            fnParsePartHeader(std::string("Content-Disposition: form-data; name=\"image\"; filename=\"") +
                              pName + "\"\r\nContent-Type: image/tiff");
        ASSERT_TRUE(header) << pName;
        EXPECT_EQ(header->m_strFileName, pName);
    }
}

// Content that holds pieces of the delimiter must come through whole, however it is split.
TEST(MultipartParser, PartsComeThroughWholeForEveryPieceSize)
{
    const std::string boundary = "B0undary";
    // The content starts with a NUL and holds runs that nearly match the delimiter: one is a
    // character short and one has a wrong last character. The length is given explicitly because a
    // literal that starts with a NUL would otherwise read as empty.
    std::string image("\0\r\n--B0undar\r\n--B0undarX\r\n-", 26);
    // The 5000 extra bytes make the file part span several pieces even at 4096.
    image += std::string(5000, '\xff');
    std::string body = fnFormFieldPart(boundary, "board", "demo/brevan-quillo") +
                       fnFormFieldPart(boundary, "note", "created by A; B") +
                       fnFilePartHeader(boundary, "image", "a;%22b.tif", "image/tiff") + image + "\r\n" +
                       fnClosingDelimiter(boundary);
    // The small sizes split the near-delimiters across calls. 100000 is larger than the whole
    // body, so that run feeds it in one call.
    for (std::size_t nPiece : {1u, 2u, 7u, 13u, 4096u, 100000u}) {
        CParsed parsed = fnParse(boundary, body, nPiece);
        ASSERT_TRUE(parsed.m_bOk) << nPiece;
        EXPECT_TRUE(parsed.m_bComplete) << nPiece;
        ASSERT_EQ(parsed.m_parts.size(), 3u) << nPiece;
        EXPECT_EQ(parsed.m_parts[0].m_strContent, "demo/brevan-quillo");
        EXPECT_EQ(parsed.m_parts[1].m_strContent, "created by A; B");
        EXPECT_EQ(parsed.m_parts[2].m_strName, "image");
        EXPECT_EQ(parsed.m_parts[2].m_strFileName, "a;%22b.tif");
        EXPECT_EQ(parsed.m_parts[2].m_strContent, image) << nPiece;
    }
}

TEST(MultipartParser, EmptyFilePartIsAPartOfNoBytes)
{
    // Only the CRLF before the closing delimiter follows the file part's header, so the part has
    // zero content bytes. Pieces of 3 still split the delimiter.
    std::string body =
        fnFilePartHeader("b", "image", "x", "application/octet-stream") + "\r\n" + fnClosingDelimiter("b");
    CParsed parsed = fnParse("b", body, 3);
    ASSERT_TRUE(parsed.m_bComplete);
    ASSERT_EQ(parsed.m_parts.size(), 1u);
    EXPECT_EQ(parsed.m_parts[0].m_strContent, "");
}

TEST(MultipartParser, MalformedOrCutBodiesAreNotComplete)
{
    const std::string good = fnFormFieldPart("b", "note", "hello") + fnClosingDelimiter("b");
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strBody;
        bool m_bFails; // refused outright, not merely unfinished
    } cases[] = {
        {"cut before the closing delimiter", good.substr(0, good.size() - 8), false},
        {"cut inside the headers", "--b\r\nContent-Disposition: form-da", false},
        {"no blank line after the headers",
         "--b\r\nContent-Disposition: form-data; name=\"x\"\r\nhello\r\n--b--\r\n", false},
        {"part without a name", "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--\r\n", true},
        {"header line without a colon", "--b\r\nnonsense\r\n\r\nx\r\n--b--\r\n", true},
        {"garbage after a delimiter",
         "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nx\r\n--bzz\r\n", true},
        {"another boundary", fnFormFieldPart("c", "x", "1") + fnClosingDelimiter("c"), false},
    };
    // Each body is fed in pieces of 5, and none may end complete. m_bOk separates bodies that are
    // refused from bodies that are only cut short. In "another boundary" the body is delimited by
    // c, which never matches b, so the parser keeps waiting and does not refuse it.
    for (const auto& c : cases) {
        CParsed parsed = fnParse("b", c.m_strBody, 5);
        EXPECT_FALSE(parsed.m_bComplete) << c.m_pWhat;
        EXPECT_EQ(!parsed.m_bOk, c.m_bFails) << c.m_pWhat;
    }
}
} // namespace
