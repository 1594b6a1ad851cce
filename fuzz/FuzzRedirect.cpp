#include "rules/Encoding.h"
#include "rules/Scraping.h"

#include <cstdint>

// Input: state value, a zero byte, the URL. Decoding only shortens, and a found code, sent again
// in a redirect of its own, is found again unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    const std::size_t nSplit = input.find('\0');
    const std::string_view state = nSplit == std::string_view::npos ? "5t4te" : input.substr(0, nSplit);
    const std::string_view url = nSplit == std::string_view::npos ? input : input.substr(nSplit + 1);
    const std::optional<std::string> code = fnParseRedirect(url, state);
    if (!code)
        return 0;
    const std::string again = "x?code=" + fnPercentEncode(*code) + "&state=" + fnPercentEncode(state);
    if (code->size() > url.size() || fnParseRedirect(again, state) != code)
        __builtin_trap();
    return 0;
}
