#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Byte-level text rules shared by the program, its stand-in service and the tests. Pure: no I/O.

// ASCII letters lower-cased, every other byte as it is.
std::string fnLower(std::string_view text);
// Lower-case hex, two characters a byte.
std::string fnHex(std::string_view bytes);

// Percent-encodes everything but RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~). Used for
// URL parts and for application/x-www-form-urlencoded values alike.
std::string fnPercentEncode(std::string_view value);
// Decodes "%XX" once (a "%" not followed by two hex digits stands for itself) and, when
// plusIsSpace (form encoding), "+" as a blank.
std::string fnPercentDecode(std::string_view text, bool plusIsSpace);
// application/x-www-form-urlencoded text ("a=1&b=2", also a URL's query or fragment) as its
// name/value pairs in order, both decoded once. A pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> fnParseFormPairs(std::string_view text);
