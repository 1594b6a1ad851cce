#include "SignInFlow.h"

#include <cstdint>

// Input: state value, a zero byte, the URL. A code is only ever found in a URL holding the state,
// and it never runs into the next parameter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    const std::size_t nSplit = input.find('\0');
    const std::string_view state = nSplit == std::string_view::npos ? "5t4te" : input.substr(0, nSplit);
    const std::string_view url = nSplit == std::string_view::npos ? input : input.substr(nSplit + 1);
    const std::optional<std::string> code = fnParseRedirect(url, state);
    if (code && (url.find(state) == std::string_view::npos || code->find_first_of("&#") != std::string::npos))
        __builtin_trap();
    return 0;
}
