#pragma once

#include "rules/Encoding.h"
#include "service/JsonScanner.h"
#include "service/Store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CRouteContext;
class CUploadFile;

// The v5 pin's body: its image comes base64-encoded in media_source.data.
inline const CJsonPath kPinDataPath = {"media_source", "data"};
inline const CJsonPath kPinContentTypePath = {"media_source", "content_type"};

// One pin upload while its JSON body streams in: the scanner's callbacks judge the board as soon
// as it is known and the image as it is decoded (straight to the disk, so memory stays flat
// whatever its size), and stop the upload at the first refusal.
class CPinUpload
{
public:
    CPinUpload(CRouteContext& context, const CUserRow& user);
    ~CPinUpload();

    bool fnFeed(const char* pData, std::size_t nSize) { return m_scanner.fnFeed(pData, nSize); }
    const CJsonScanner& fnScanner() const { return m_scanner; }
    // The refusal so far: status 0 while there is none.
    int fnStatus() const { return m_nStatus; }
    int fnCode() const { return m_nCode; }
    const std::string& fnMessage() const { return m_strMessage; }

    // The body is in: every check the stream could not make yet. False when refused.
    bool fnCheckWhole();
    // Stores the pin; its row on success.
    std::optional<CPinRow> fnStore();

private:
    bool fnRefuse(int nStatus, int nCode, std::string message);
    bool fnCheckBoard();
    bool fnCheckImageType();
    bool fnCheckTextLimits();
    bool fnTakeDecoded();
    bool fnOnKept(const CJsonPath& path);
    bool fnOnData(const char* pData, std::size_t nSize);
    bool fnOnDataEnd();
    const CJsonValue& fnValue(const CJsonPath& path) const { return m_scanner.fnValue(path); }

    CRouteContext& m_context;
    const CUserRow& m_user;
    CJsonScanner m_scanner;
    CBase64Decoder m_base64;
    std::string m_decoded; // decoded bytes on their way to the file
    std::string m_strHead; // the image's first bytes, for its type
    std::uint64_t m_nImageBytes = 0;
    bool m_bDataStarted = false, m_bDataDone = false;
    std::string m_strImageType;
    std::unique_ptr<CUploadFile> m_pImage;
    std::optional<CBoardRow> m_board;
    int m_nStatus = 0, m_nCode = 0;
    std::string m_strMessage;
};
