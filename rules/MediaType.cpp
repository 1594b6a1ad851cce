#include "MediaType.h"

#include "Encoding.h"

std::string fnContentTypeFor(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    const std::string extension = fnLower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    if (extension == "tiff" || extension == "tif")
        return "image/tiff";
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif")
        return "image/jpeg";
    if (extension == "png")
        return "image/png";
    return "image/bmp";
}
