#include "ini/IniFile.h"

#include <cstdint>

// Any bytes parse, and every lookup rule holds on what came out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
    const CIniFile ini = CIniFile::fnParse(text);
    for (const char* pszSection : {"Photos", "photos", "Film Scanner", ""})
        for (const char* pszKey : {"PhotoNumber", "PhotoFileName0", "Manufacturer", ""}) {
            const std::optional<std::string> value = ini.fnFindString(pszSection, pszKey);
            if (value && value->size() > nSize)
                __builtin_trap(); // a value can only come from the text
            ini.fnGetInteger(pszSection, pszKey, -7);
            ini.fnFindInteger(pszSection, pszKey);
        }
    CIniFile::fnParseInteger(text);
    return 0;
}
