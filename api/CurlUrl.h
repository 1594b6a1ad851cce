#pragma once

#include <curl/curl.h>
#include <memory>
#include <string>

// libcurl's URL handle, owned, and reading one part of it.
struct CUrlDeleter
{
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
using CUrlPtr = std::unique_ptr<CURLU, CUrlDeleter>;

// The part's text, empty when the URL has none.
inline std::string fnUrlPart(CURLU* url, CURLUPart part)
{
    char* pText = nullptr;
    if (curl_url_get(url, part, &pText, 0) != CURLUE_OK || !pText)
        return {};
    std::string strText = pText;
    curl_free(pText);
    return strText;
}
