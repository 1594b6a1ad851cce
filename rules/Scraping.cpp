/*
 * Pulls values out of fetched pages and sign-in redirect URLs. fnFindField is a plain text search.
 * fnOurRedirect gathers query and fragment parameters in that order and checks them against our
 * state. fnParseRedirect picks the code from what fnOurRedirect accepts.
 */
#include "rules/Scraping.h"

#include "rules/Encoding.h"

#include <algorithm>

std::optional<std::string> fnFindField(std::string_view text, std::string_view searchText)
{
    const std::size_t at = text.find(searchText);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = at + searchText.size();
    const std::size_t end = text.find('"', start);
    // An opening found with no closing quote yields an empty string, not nullopt, so the caller
    // can tell "present" from "absent".
    if (end == std::string_view::npos)
        return std::string();
    return std::string(text.substr(start, end - start));
}

std::optional<std::vector<std::pair<std::string, std::string>>> fnOurRedirect(std::string_view url,
                                                                              std::string_view state)
{
    // An empty state never matches, so no URL passes without one.
    if (state.empty())
        return std::nullopt;
    const std::size_t hash = std::min(url.find('#'), url.size());
    // The query is looked for only before '#', so a '?' in the fragment does not start a query.
    const std::size_t question = url.substr(0, hash).find('?');
    std::vector<std::pair<std::string, std::string>> parameters;
    if (question != std::string_view::npos)
        parameters = fnParseFormPairs(url.substr(question + 1, hash - question - 1));
    if (hash < url.size()) {
        const auto fragment = fnParseFormPairs(url.substr(hash + 1));
        parameters.insert(parameters.end(), fragment.begin(), fragment.end());
    }
    bool stateMatches = false, answered = false;
    for (const auto& [name, value] : parameters) {
        if (name == "state") {
            if (value != state)
                return std::nullopt; // a second, different state is not ours either
            stateMatches = true;
        }
        answered = answered || name == "code" || name == "error";
    }
    // The authorization page carries the state too; only the redirect brings an answer.
    if (!stateMatches || !answered)
        return std::nullopt;
    return parameters;
}

std::optional<std::string> fnParseRedirect(std::string_view url, std::string_view state)
{
    const auto parameters = fnOurRedirect(url, state);
    if (!parameters)
        return std::nullopt;
    for (const auto& [name, value] : *parameters)
        if (name == "code")
            return value;
    // A redirect that carries only "error" passes fnOurRedirect but gives nullopt here.
    return std::nullopt;
}
