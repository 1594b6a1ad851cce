/*
 * Builds reply text. fnJsonEscape escapes each byte for a JSON string literal. fnJsonObject joins
 * escaped key/value pairs into a flat object whose values are all strings. fnJsonData and
 * fnJsonError wrap that in the reply envelopes, and fnHtmlEscape turns the five HTML-special
 * characters into entities.
 */
#include "service/Text.h"

#include <cstdio>

std::string fnJsonEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Bytes are read as unsigned char so that bytes at or above 0x80 are not negative; they fall
    // to the default case and pass through unchanged, which keeps UTF-8 sequences whole.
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
        // Anything past the opening brace means a pair is already written, so the separator goes
        // before every pair but the first, as in {"a": "1", "b": "2"}.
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
