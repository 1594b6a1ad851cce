#include "PinterestApi.h"

#include <cctype>

namespace {

constexpr const char* kIdField = "\"id\": \"";
constexpr const char* kNameField = "\"name\": \"";
constexpr const char* kMessageField = "\"message\": \"";

std::string fnLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Header parameter values carry ", CR and LF percent-encoded, so a file name can neither end
// its quoted string nor start a header line of its own. Everything else, "%" included, goes as
// it is, as browsers send it: servers do not decode file names.
std::string fnEncodeParameter(const std::string& value)
{
    std::string strOut;
    for (char c : value) {
        if (c == '"')
            strOut += "%22";
        else if (c == '\r')
            strOut += "%0D";
        else if (c == '\n')
            strOut += "%0A";
        else
            strOut += c;
    }
    return strOut;
}

std::string fnMultipartHeader(const std::string& boundary)
{
    return "Content-Type: multipart/form-data; boundary=\"" + boundary + "\"\r\n";
}

// A value holding the delimiter could end its part early and smuggle in parts of its own.
bool fnRefuseDelimiter(const std::string& boundary, const char* what, const std::string& value,
                       std::string& error)
{
    if (value.find("--" + boundary) == std::string::npos)
        return true;
    error = std::string("The ") + what + " contains the text that separates the parts of the request (--" +
            boundary + ") and cannot be sent.";
    return false;
}

} // namespace

CPinterestApi::CPinterestApi(CShareState& state, CHttpTransport& http, const CServiceConfig& config)
    : m_state(state), m_http(http), m_config(config)
{}

int CPinterestApi::fnFindBoard(const std::string& slug, std::string& boardId)
{
    std::string strUrl = m_config.m_strApiBase + "/v1/boards/" + fnPercentEncode(m_state.m_strUserName) +
                         "/" + fnPercentEncode(slug) +
                         "/?access_token=" + fnPercentEncode(m_state.m_strAccessToken) +
                         "&fields=id,name,url";
    std::string strText;
    if (!m_http.fnHttpGet(strUrl, strText))
        return 0;
    std::optional<std::string> id = fnFindField(strText, kIdField);
    if (!id)
        return 0;
    boardId = *id;
    if (id->empty())
        return 0;
    std::optional<std::string> name = fnFindField(strText, kNameField);
    if (!name || fnLower(*name) != fnLower(kBoardName))
        return 0;
    m_state.m_strBoardSlug = kBoardSlug;
    return 1;
}

int CPinterestApi::fnCreateBoard(const std::string& name, const std::string& description,
                                 std::string& boardId)
{
    const std::string& strB = m_state.m_strBoundary;
    std::string strError;
    if (!fnRefuseDelimiter(strB, "board name", name, strError) ||
        !fnRefuseDelimiter(strB, "board description", description, strError)) {
        m_http.fnReportError(strError);
        return 0;
    }
    CRequestBody body;
    body.fnAppend("--" + strB + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n" + name + "\r\n");
    body.fnAppend("--" + strB + "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\n" +
                  description + "\r\n");
    body.fnAppend("--" + strB + "--\r\n");
    std::string strUrl = m_config.m_strApiBase +
                         "/v1/boards/?access_token=" + fnPercentEncode(m_state.m_strAccessToken) +
                         "&fields=id,name,url";
    std::string strResponse;
    int nResult = m_http.fnHttpPost(fnMultipartHeader(strB), strUrl, strResponse, body);
    // Whatever was read is searched, also after a failure.
    std::optional<std::string> id = fnFindField(strResponse, kIdField);
    if (id)
        boardId = *id;
    if (id && !id->empty()) {
        m_state.m_strBoardSlug = kBoardSlug;
        return 1;
    }
    return nResult;
}

std::string CPinterestApi::fnMakePinHeaders(std::uint64_t bodyLength) const
{
    return "Content-Length: " + std::to_string(bodyLength) + "\r\n" +
           fnMultipartHeader(m_state.m_strBoundary);
}

bool CPinterestApi::fnMakePinBody(const std::string& board, const std::string& note,
                                  const std::string& fileName, std::uint64_t fileSize, CRequestBody& body,
                                  std::string& error) const
{
    return fnMakePinBody(board, note, CBodyFile::fnOpen(fileName), fileSize, body, error);
}

bool CPinterestApi::fnMakePinBody(const std::string& board, const std::string& note,
                                  std::shared_ptr<const CBodyFile> photo, std::uint64_t fileSize,
                                  CRequestBody& body, std::string& error) const
{
    const std::string& fileName = photo->fnPath();
    const std::string& strB = m_state.m_strBoundary;
    if (!fnRefuseDelimiter(strB, "board", board, error) || !fnRefuseDelimiter(strB, "note", note, error) ||
        !fnRefuseDelimiter(strB, "file name", fileName, error))
        return false;
    std::string strText = "--" + strB + "\r\n";
    strText += "Content-Disposition: form-data; name=\"board\"\r\n\r\n" + board + "\r\n";
    strText += "--" + strB + "\r\n";
    strText += "Content-Disposition: form-data; name=\"note\"\r\n\r\n" + note + "\r\n";
    strText += "--" + strB + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" +
               fnEncodeParameter(fileName) + "\"\r\nContent-Type: " + fnContentTypeFor(fileName) + "\r\n\r\n";
    body.fnAppend(strText);
    body.fnAppendFile(std::move(photo), fileSize);
    body.fnAppend("\r\n--" + strB + "--\r\n");
    return true;
}

int CPinterestApi::fnPostPin(const CRequestBody& body, CPinResult& result)
{
    result = CPinResult{};
    std::string strUrl = m_config.m_strApiBase +
                         "/v1/pins/?access_token=" + fnPercentEncode(m_state.m_strAccessToken) +
                         "&fields=id,link,note,url";
    std::string strResponse;
    int nSent = m_http.fnHttpPost(fnMakePinHeaders(body.fnSize()), strUrl, strResponse, body);
    result.m_nStatus = m_http.fnLastStatus();
    if (!nSent) {
        result.m_strReason = m_http.fnLastError();
        return 0;
    }
    std::optional<std::string> id = fnFindField(strResponse, kIdField);
    bool b2xx = result.m_nStatus >= 200 && result.m_nStatus < 300;
    if (b2xx && id && !id->empty()) {
        result.m_bPinned = true;
        result.m_strId = *id;
        return 1;
    }
    std::optional<std::string> message = fnFindField(strResponse, kMessageField);
    result.m_strReason =
        "The service did not accept the photo (HTTP " + std::to_string(result.m_nStatus) + ")";
    if (message && !message->empty())
        result.m_strReason += ": " + *message;
    else if (b2xx)
        result.m_strReason += ": its reply carried no pin id";
    if (result.m_strReason.back() != '.')
        result.m_strReason += ".";
    return 0;
}

std::string CPinterestApi::fnContentTypeFor(const std::string& path)
{
    size_t nDot = path.rfind('.');
    std::string strExt = fnLower(nDot == std::string::npos ? path : path.substr(nDot + 1));
    if (strExt == "tiff" || strExt == "tif")
        return "image/tiff";
    if (strExt == "jpg" || strExt == "jpeg" || strExt == "jpe" || strExt == "jfif")
        return "image/jpeg";
    if (strExt == "png")
        return "image/png";
    return "image/bmp";
}
