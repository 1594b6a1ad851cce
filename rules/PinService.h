#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the program and its stand-in agree on about the pin service.

// The largest image (decoded) a v5 pin may bring: the service's limit, the stand-in's default.
inline constexpr std::uint64_t kServiceMaxImageBytes = 20ull << 20;
// The largest photo the program sends as it is; anything larger is converted to fit. A margin
// below the service's limit.
inline constexpr std::uint64_t kMaxImageBytes = 20'000'000;
static_assert(kMaxImageBytes <= kServiceMaxImageBytes);

// Whether an HTTP status means success.
constexpr bool fnIs2xx(long status)
{
    return status >= 200 && status < 300;
}

// The web pages' addresses below the site: "/USER/" and "/USER/SLUG/", each name percent-encoded.
std::string fnUserPagePath(std::string_view userName);
std::string fnBoardPagePath(std::string_view userName, std::string_view slug);

// The most characters a v5 pin's title may have.
inline constexpr std::size_t kMostTitleCharacters = 100;
// A pin's title for the photo at path: its file name without the extension, cut to
// kMostTitleCharacters characters (as UTF-8; see fnUtf8Prefix). A name whose only dot leads it
// (".scan") has no extension.
std::string fnPinTitle(std::string_view path);
