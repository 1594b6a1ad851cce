#pragma once

#include <string>
#include <string_view>

// Content type chosen from the text after the last "." of the path (of the whole path, so a
// dotted folder with an extension-less file name counts): TIFF, JPEG, PNG, else BMP.
std::string fnContentTypeFor(std::string_view path);

// The image type the first bytes of a file show: "image/jpeg", "image/png" or "image/tiff"
// (classic and big TIFF, either byte order); empty for anything else. 8 bytes are enough.
std::string fnImageTypeOfBytes(std::string_view head);
