#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Escapes a string for a JSON string literal (quotes not included).
std::string fnJsonEscape(std::string_view text);

// Builds the replies' JSON: every key followed by a colon and exactly one blank, every value a
// quoted string. Pairs keep their order, so "id" comes first where it is given first.
using CJsonFields = std::vector<std::pair<std::string, std::string>>;
std::string fnJsonObject(const CJsonFields& fields);
// {"data": {...}}
std::string fnJsonData(const CJsonFields& fields);
// {"status": "failure", "code": N, "message": "..."}
std::string fnJsonError(int nCode, std::string_view message);

std::string fnHtmlEscape(std::string_view text);
