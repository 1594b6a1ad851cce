#pragma once

#include "api/HttpTransport.h"
#include "api/ServiceConfig.h"
#include "api/ServiceDialect.h"
#include "state/ShareState.h"

#include <cstdint>
#include <string>

// The service's v1 API: OAuth token and user requests, board lookup and creation, and pins as
// multipart uploads; every reply read by the scraping rule.
class CPinterestApi : public IServiceDialect
{
public:
    CPinterestApi(CShareState& state, CHttpTransport& http, const CServiceConfig& config);

    // IServiceDialect
    std::string fnAuthorizationUrl(const std::string& state) const override;
    CResult fnExchangeCode(const std::string& code) override;
    CResult fnWhoAmI() override;
    CResult fnEnsureBoard() override;
    CResult fnPostPhoto(std::shared_ptr<const CBodyFile> photo, std::uint64_t size, const std::string& title,
                        std::string& pinId) override;
    std::string fnBoardPageUrl() const override;

    // Ok when the user has a board of that slug named kBoardName (any case); the slug is then in
    // the share state. boardId gets whatever id the reply carried.
    CResult fnFindBoard(const std::string& slug, std::string& boardId);
    // Ok when the reply carried a non-empty board id; the slug is then in the share state.
    CResult fnCreateBoard(const std::string& name, const std::string& description, std::string& boardId);
    // Ok when the reply held a non-empty id, or a user name that is not empty; userId gets the id.
    CResult fnGetUserInfo(std::string& userId);

    std::string fnMakePinHeaders(std::uint64_t bodyLength) const;
    // fileName is the path as listed; the image part streams that file of fileSize bytes.
    // false with error when a value cannot be carried safely (it holds the boundary delimiter).
    bool fnMakePinBody(const std::string& board, const std::string& note, const std::string& fileName,
                       std::uint64_t fileSize, CRequestBody& body, std::string& error) const;
    // The same from a photo opened already: the image part streams that open file.
    bool fnMakePinBody(const std::string& board, const std::string& note,
                       std::shared_ptr<const CBodyFile> photo, std::uint64_t fileSize, CRequestBody& body,
                       std::string& error) const;
    // Ok exactly when the pin was created: a 2xx reply carrying a non-empty id (into pinId).
    // Otherwise the text says why: the HTTP status and the service's message, or the transport's.
    CResult fnPostPin(const CRequestBody& body, std::string& pinId);

private:
    CResult fnRefusal(const std::string& what, long status, const std::string& reply) const;

    CShareState& m_state;
    CHttpTransport& m_http;
    const CServiceConfig& m_config;
};
