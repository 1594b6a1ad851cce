#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The user-visible texts of the plain C++ layers are translated where they are made:
//
//     fnFill(fnTr("ShareCommand", "The photo list \"%1\" does not exist."), {path})
//
// lupdate finds fnTr and fnTrMark by name (translations/CMakeLists.txt), so the context and the
// English text must be string literals in the call itself. The English text is the program's own
// and stays as it is; a translation may move the %1..%9 it fills.

// The text in the user's language: the English text itself until the program sets a translator.
std::string fnTr(const char* context, const char* text);

// Marks a text of a table for lupdate; where the entry is used, fnTr(context, entry) translates it.
constexpr const char* fnTrMark(const char* /*context*/, const char* text)
{
    return text;
}

// Fills %1..%9 with the arguments in one pass, after translation: an argument's own "%1" stays.
std::string fnFill(std::string_view text, std::initializer_list<std::string_view> args);

// Set once at start-up, before any text is made (app/ connects it to Qt's translators).
using FnTranslator = std::string (*)(const char* context, const char* text);
void fnSetTranslator(FnTranslator translator);
