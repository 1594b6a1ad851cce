#pragma once

#include <string>
#include <string_view>

// Content type chosen from the text after the last "." of the path (of the whole path, so a
// dotted folder with an extension-less file name counts): TIFF, JPEG, PNG, else BMP.
std::string fnContentTypeFor(std::string_view path);
