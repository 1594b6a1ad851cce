#include "rules/Encoding.h"
#include "rules/Scraping.h"

#include <cstdint>

// The first byte picks a search text, the rest is the reply; a found value is always a piece of
// the reply that holds no double quote.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    static const char* const kSearch[] = {"\"id\": \"", "\"username\": \"", "\"name\": \"",
                                          "\"access_token\": \"", "\""};
    if (nSize == 0)
        return 0;
    const std::string_view search = kSearch[pData[0] % (sizeof kSearch / sizeof *kSearch)];
    const std::string_view text(reinterpret_cast<const char*>(pData + 1), nSize - 1);
    const std::optional<std::string> value = fnFindField(text, search);
    if (value && (value->find('"') != std::string::npos || text.find(*value) == std::string_view::npos))
        __builtin_trap();
    fnPercentEncode(text);
    return 0;
}
