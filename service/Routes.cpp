#include "Routes.h"

#include "Connection.h"
#include "Replies.h"

#include <httplib.h>
#include <strings.h>

namespace {
constexpr std::size_t kMaxTextPart = 64 * 1024;
} // namespace

std::string CRouteContext::fnPublicBase(const httplib::Request& req) const
{
    std::string host = req.get_header_value("Host");
    if (host.empty() || host.find_first_of("/\\\"<> ") != std::string::npos)
        return m_strBaseUrl;
    return std::string(m_options.m_strTlsCert.empty() ? "http" : "https") + "://" + host;
}

std::optional<CGrant> CRouteContext::fnAuthorize(const httplib::Request& req, httplib::Response& res,
                                                 bool bWrite)
{
    std::string token = req.get_param_value("access_token");
    std::string header = req.get_header_value("Authorization");
    if (token.empty() && header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0)
        token = header.substr(7);
    std::optional<CGrant> grant;
    if (!token.empty())
        grant = m_store.fnCheckToken(token);
    if (!grant) {
        fnFail(res, 401, 3, "Authorization failed.");
        return std::nullopt;
    }
    std::string scope = "," + grant->m_strScope + ",";
    bool bAllowed = scope.find(",write_public,") != std::string::npos ||
                    (!bWrite && scope.find(",read_public,") != std::string::npos);
    if (!bAllowed) {
        fnFail(res, 403, 4, "The access token does not allow this.");
        return std::nullopt;
    }
    return grant;
}

std::string fnGet(const std::map<std::string, std::string>& fields, const std::string& key)
{
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::optional<CUploadStart> fnAcceptMultipart(CRouteContext& context, const httplib::Request& req,
                                              httplib::Response& res, std::uint64_t nMaxBytes)
{
    auto grant = context.fnAuthorize(req, res, true);
    if (!grant)
        return fnMarkUnread(res), std::nullopt;
    auto boundary = fnBoundaryFromContentType(req.get_header_value(kMultipartHeader));
    if (!boundary)
        return fnFailUnread(res, 400, 1, "Expected a multipart/form-data body."), std::nullopt;
    if (req.get_header_value_count("Content-Length") &&
        req.get_header_value<std::uint64_t>("Content-Length") > nMaxBytes)
        return fnFailUnread(res, 413, 8, kTooLarge), std::nullopt;
    return CUploadStart{std::move(*grant), std::move(*boundary)};
}

bool fnFeedBody(const httplib::ContentReader& reader, CMultipartParser& parser, std::uint64_t nMaxBytes)
{
    CRequestTally& tally = fnRequestTally();
    tally.m_bStreamed = true;
    return reader([&](const char* pData, std::size_t nSize) {
        tally.m_nBytesIn += nSize;
        return tally.m_nBytesIn <= nMaxBytes && parser.fnFeed(pData, nSize);
    });
}

bool fnBodyOverLimit()
{
    CConnection* pConnection = CConnection::fnCurrent();
    return pConnection && pConnection->fnOverflow() == EOverflow::Body;
}

CMultipartParser::CCallbacks CTextForm::fnCallbacks()
{
    return {[this](const CPartHeader& header) {
                m_strCurrent = header.m_strName;
                m_strValue.clear();
                return true;
            },
            [this](const char* pData, std::size_t nSize) {
                m_strValue.append(pData, nSize);
                return m_strValue.size() <= kMaxTextPart;
            },
            [this] {
                if (!m_fields.emplace(m_strCurrent, m_strValue).second)
                    m_bDuplicate = true;
                return true;
            }};
}
