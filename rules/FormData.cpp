/*
 * Builds the text pieces of a multipart/form-data body from a caller-chosen boundary. A body is
 * made by field parts and file-part headers (each file's bytes plus CR LF follow its header), then
 * the closing delimiter. Only the file name goes through fnEncodeHeaderParameter. fnHoldsDelimiter
 * lets a caller check a value against the boundary before sending it.
 */
#include "rules/FormData.h"

std::string fnMultipartContentType(std::string_view boundary)
{
    return "multipart/form-data; boundary=\"" + std::string(boundary) + "\"";
}

std::string fnFormFieldPart(std::string_view boundary, std::string_view name, std::string_view value)
{
    return "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
           "\"\r\n\r\n" + std::string(value) + "\r\n";
}

std::string fnFilePartHeader(std::string_view boundary, std::string_view name, std::string_view fileName,
                             std::string_view contentType)
{
    return "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
           "\"; filename=\"" + fnEncodeHeaderParameter(fileName) +
           "\"\r\nContent-Type: " + std::string(contentType) + "\r\n\r\n";
}

std::string fnClosingDelimiter(std::string_view boundary)
{
    return "--" + std::string(boundary) + "--\r\n";
}

// Only three bytes change, so 'a"b.jpg' becomes "a%22b.jpg", while "%22" already in a name stays
// as it is and cannot be told apart afterwards.
std::string fnEncodeHeaderParameter(std::string_view value)
{
    std::string encoded;
    encoded.reserve(value.size());
    for (char c : value) {
        if (c == '"')
            encoded += "%22";
        else if (c == '\r')
            encoded += "%0D";
        else if (c == '\n')
            encoded += "%0A";
        else
            encoded += c;
    }
    return encoded;
}

bool fnHoldsDelimiter(std::string_view value, std::string_view boundary)
{
    // A plain substring search anywhere in the value, not only at a line start.
    return value.find("--" + std::string(boundary)) != std::string_view::npos;
}
