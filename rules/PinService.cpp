#include "PinService.h"

#include "Encoding.h"

std::string fnUserPagePath(std::string_view userName)
{
    return "/" + fnPercentEncode(userName) + "/";
}

std::string fnBoardPagePath(std::string_view userName, std::string_view slug)
{
    return fnUserPagePath(userName) + fnPercentEncode(slug) + "/";
}
