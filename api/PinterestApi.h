#pragma once

#include "HttpTransport.h"
#include "ServiceConfig.h"
#include "ShareState.h"

#include <cstdint>
#include <string>

inline constexpr const char* kBoardSlug = "brevan-quillo";
inline constexpr const char* kBoardName = "Brevan Quillo";

// What became of one pin upload.
struct CPinResult
{
    bool m_bPinned = false; // 2xx reply carrying a non-empty id
    std::string m_strId;
    long m_nStatus = 0;      // HTTP status, 0 when no reply arrived
    std::string m_strReason; // for the user when not pinned: status and the service's message
};

// Board and pin requests on the share state.
class CPinterestApi
{
public:
    CPinterestApi(CShareState& state, CHttpTransport& http, const CServiceConfig& config);

    int fnFindBoard(const std::string& slug, std::string& boardId);
    int fnCreateBoard(const std::string& name, const std::string& description, std::string& boardId);

    std::string fnMakePinHeaders(std::uint64_t bodyLength) const;
    // fileName is the path as listed; the image part streams that file of fileSize bytes.
    // false with error when a value cannot be carried safely (it holds the boundary delimiter).
    bool fnMakePinBody(const std::string& board, const std::string& note, const std::string& fileName,
                       std::uint64_t fileSize, CRequestBody& body, std::string& error) const;
    // The same from a photo opened already: the image part streams that open file.
    bool fnMakePinBody(const std::string& board, const std::string& note, std::shared_ptr<const CBodyFile> photo,
                       std::uint64_t fileSize, CRequestBody& body, std::string& error) const;
    // 1 exactly when the pin was created (result.m_bPinned); else 0 with result.m_strReason set.
    int fnPostPin(const CRequestBody& body, CPinResult& result);

    // Content type chosen from the text after the last "." of the path.
    static std::string fnContentTypeFor(const std::string& path);

private:
    CShareState& m_state;
    CHttpTransport& m_http;
    const CServiceConfig& m_config;
};
