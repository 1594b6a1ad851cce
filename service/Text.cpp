#include "Text.h"

#include <cctype>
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

std::string fnUrlEncode(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

std::string fnUrlDecode(std::string_view text, bool bPlusIsSpace)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += (c == '+' && bPlusIsSpace) ? ' ' : c;
        }
    }
    return out;
}

std::map<std::string, std::string> fnParseForm(std::string_view body)
{
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        auto nAmp = body.find('&');
        std::string_view pair = body.substr(0, nAmp);
        body.remove_prefix(nAmp == std::string_view::npos ? body.size() : nAmp + 1);
        auto nEq = pair.find('=');
        std::string name = fnUrlDecode(pair.substr(0, nEq), true);
        std::string value = nEq == std::string_view::npos ? "" : fnUrlDecode(pair.substr(nEq + 1), true);
        fields.emplace(std::move(name), std::move(value));
    }
    return fields;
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
