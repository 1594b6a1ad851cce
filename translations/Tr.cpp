/*
 * Keeps one process-wide translator function behind fnTr, which returns the English text unchanged
 * until a translator is set. fnFill then puts arguments into %1..%9 in a single left-to-right
 * pass.
 */
#include "translations/Tr.h"

#include <atomic>

namespace {
std::atomic<FnTranslator> g_translator{nullptr};
} // namespace

void fnSetTranslator(FnTranslator translator)
{
    g_translator = translator;
}

std::string fnTr(const char* context, const char* text)
{
    const FnTranslator translator = g_translator;
    return translator ? translator(context, text) : std::string(text);
}

std::string fnFill(std::string_view text, std::initializer_list<std::string_view> args)
{
    std::string filled;
    filled.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        const std::size_t index = static_cast<std::size_t>(next - '1');
        // A digit past the argument count is copied as it stands, so "%3" with two arguments stays
        // "%3". With {"a","b"}, "%2 of %1" gives "b of a".
        if (text[i] == '%' && next >= '1' && next <= '9' && index < args.size()) {
            filled += args.begin()[index];
            ++i;
        } else {
            filled += text[i];
        }
    }
    return filled;
}
