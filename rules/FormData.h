#pragma once

#include <string>
#include <string_view>

// Building multipart/form-data bodies (RFC 7578). The caller streams file contents between a
// file part's header and what follows it.

// "multipart/form-data; boundary="B"", the value of the Content-Type header.
std::string fnMultipartContentType(std::string_view boundary);
// A whole text part: delimiter, Content-Disposition with the name, blank line, value, CR LF.
std::string fnFormFieldPart(std::string_view boundary, std::string_view name, std::string_view value);
// A file part up to its contents: delimiter, Content-Disposition with name and file name,
// Content-Type, blank line. The contents must be followed by "\r\n".
std::string fnFilePartHeader(std::string_view boundary, std::string_view name, std::string_view fileName,
                             std::string_view contentType);
// "--B--\r\n", after the last part.
std::string fnClosingDelimiter(std::string_view boundary);

// Header parameter values carry ", CR and LF percent-encoded (%22 %0D %0A), so a file name can
// neither end its quoted string nor start a header line of its own. Everything else, "%"
// included, goes as it is, as browsers send it: servers do not decode file names.
std::string fnEncodeHeaderParameter(std::string_view value);
// Whether a value holds the delimiter "--B", which would end its part early and could smuggle in
// parts of its own.
bool fnHoldsDelimiter(std::string_view value, std::string_view boundary);
