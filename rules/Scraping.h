#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one scraping rule: first occurrence of searchText anywhere in text, the value running to
// the next double quote (empty when none follows); no unescaping. nullopt when not found.
std::optional<std::string> fnFindField(std::string_view text, std::string_view searchText);

// The authorization code carried by a redirect URL, or nullopt when the URL is not the sign-in
// redirect. The URL's query and fragment parameters (names and values decoded once) must hold a
// "state" parameter equal to ours, and no other state, and a "code" parameter; the code is the
// first such parameter's decoded value.
std::optional<std::string> fnParseRedirect(std::string_view url, std::string_view state);

// The query and fragment parameters of a redirect that carries our state (by the rule above) and
// the service's answer (a "code" or an "error" parameter), decoded once and in order; nullopt when
// the URL is not our redirect.
std::optional<std::vector<std::pair<std::string, std::string>>> fnOurRedirect(std::string_view url,
                                                                              std::string_view state);
