/*
 * Derives the service's page paths and a pin title from a photo's path.
 */
#include "rules/PinService.h"

#include "rules/Encoding.h"
#include "rules/Utf8.h"

std::string fnUserPagePath(std::string_view userName)
{
    return "/" + fnPercentEncode(userName) + "/";
}

std::string fnBoardPagePath(std::string_view userName, std::string_view slug)
{
    return fnUserPagePath(userName) + fnPercentEncode(slug) + "/";
}

std::string fnPinTitle(std::string_view path)
{
    // With no '/', npos + 1 wraps to 0, so the whole path is the name.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    // dot > 0 keeps ".scan" whole; "a.b.jpg" loses only ".jpg".
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return fnUtf8Prefix(name, kMostTitleCharacters);
}
