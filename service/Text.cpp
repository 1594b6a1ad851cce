#include "Text.h"

#include <cstdio>

std::string fnJsonEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string fnJsonObject(const CJsonFields& fields)
{
    std::string out = "{";
    for (const auto& [key, value] : fields) {
        if (out.size() > 1)
            out += ", ";
        out += "\"" + fnJsonEscape(key) + "\": \"" + fnJsonEscape(value) + "\"";
    }
    return out + "}";
}

std::string fnJsonData(const CJsonFields& fields)
{
    return "{\"data\": " + fnJsonObject(fields) + "}";
}

std::string fnJsonError(int nCode, std::string_view message)
{
    return "{\"status\": \"failure\", \"code\": " + std::to_string(nCode) + ", \"message\": \"" +
           fnJsonEscape(message) + "\"}";
}

std::string fnHtmlEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<std::string> fnUtf8Characters(std::string_view text)
{
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t nLength = c < 0x80           ? 1
                              : (c >> 5) == 0x6  ? 2
                              : (c >> 4) == 0xe  ? 3
                              : (c >> 3) == 0x1e ? 4
                                                 : 0;
        if (nLength == 0 || i + nLength > text.size())
            return {};
        for (std::size_t k = 1; k < nLength; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return {};
        characters.emplace_back(text.substr(i, nLength));
        i += nLength;
    }
    return characters;
}
