/*
 * Picks an image content type either from a path's extension or from a file's leading magic bytes.
 */
#include "rules/MediaType.h"

#include "rules/Encoding.h"

std::string fnImageTypeOfBytes(std::string_view head)
{
    using namespace std::string_view_literals;
    if (head.starts_with("\xFF\xD8\xFF"sv))
        return "image/jpeg";
    if (head.starts_with("\x89PNG\r\n\x1A\n"sv))
        return "image/png";
    for (std::string_view tiff : {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv})
        if (head.starts_with(tiff))
            return "image/tiff";
    return {};
}

std::string fnContentTypeFor(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    // With no dot the whole path is the extension, so "png" alone gives image/png. Case is
    // ignored, so "Scan.JPG" gives image/jpeg.
    const std::string extension = fnLower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    if (extension == "tiff" || extension == "tif")
        return "image/tiff";
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif")
        return "image/jpeg";
    if (extension == "png")
        return "image/png";
    // Any extension not listed falls back to BMP, including none at all.
    return "image/bmp";
}
