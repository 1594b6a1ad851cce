#include "fuzz/ServiceChecks.h"
#include "ini/IniFile.h"
#include "rules/Encoding.h"
#include "rules/Scraping.h"
#include "service/Multipart.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

// Every input kept from fuzzing (the seeds in fuzz/corpus and the findings in data/fuzz) fed to
// the normal build: each must parse without a crash, with the same checks the fuzz targets make.

namespace {
namespace fs = std::filesystem;

std::vector<std::string> fnInputs(const std::string& target)
{
    std::vector<std::string> inputs;
    for (const std::string& root : {std::string(CORVALEN_FUZZ_SEEDS), std::string(CORVALEN_FUZZ_FINDINGS)}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root + "/" + target, error)) {
            inputs.push_back(fnReadFile(entry.path()));
        }
    }
    return inputs;
}

// Splits "first \0 rest"; without a zero byte the whole input is the rest.
std::pair<std::string_view, std::string_view> fnSplit(std::string_view input)
{
    const std::size_t nAt = input.find('\0');
    if (nAt == std::string_view::npos)
        return {{}, input};
    return {input.substr(0, nAt), input.substr(nAt + 1)};
}

TEST(FuzzRegression, IniReader)
{
    const auto inputs = fnInputs("ini");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        const CIniFile ini = CIniFile::fnParse(input);
        const std::optional<std::string> value = ini.fnFindString("Photos", "PhotoFileName0");
        EXPECT_TRUE(!value || value->size() <= input.size());
        ini.fnGetInteger("Photos", "PhotoNumber", -7);
    }
}

TEST(FuzzRegression, FieldScraper)
{
    const auto inputs = fnInputs("field");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        const std::optional<std::string> value = fnFindField(input, "\"id\": \"");
        EXPECT_TRUE(!value || value->find('"') == std::string::npos);
    }
}

TEST(FuzzRegression, RedirectParser)
{
    const auto inputs = fnInputs("redirect");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        const auto [state, url] = fnSplit(input);
        const std::string ours(state.empty() ? std::string_view("5t4te") : state);
        const std::optional<std::string> code = fnParseRedirect(url, ours);
        if (!code)
            continue;
        // Decoding only shortens; a found code, sent again, is found again unchanged.
        EXPECT_LE(code->size(), url.size());
        EXPECT_EQ(
            fnParseRedirect("x?code=" + fnPercentEncode(*code) + "&state=" + fnPercentEncode(ours), ours),
            code);
    }
}

TEST(FuzzRegression, MultipartReader)
{
    const auto inputs = fnInputs("multipart");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        const auto [type, body] = fnSplit(input);
        std::size_t nContent = 0;
        CMultipartParser parser(fnBoundaryFromContentType(type).value_or("b"),
                                {[](const CPartHeader&) { return true; },
                                 [&](const char*, std::size_t n) { return (nContent += n), true; },
                                 [] {
                                     return true;
                                 }});
        for (std::size_t nAt = 0; nAt < body.size() && parser.fnFeed(body.data() + nAt, 1); ++nAt) {
        }
        EXPECT_LE(nContent, body.size());
    }
}

// The stand-in's JSON scanner against the JSON library, and its base64 decoder, with the checks
// of their fuzz targets.
TEST(FuzzRegression, JsonScanner)
{
    const auto inputs = fnInputs("json");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs)
        EXPECT_TRUE(service_checks::fnCheckJsonScanner(input)) << input;
}

TEST(FuzzRegression, Base64Decoder)
{
    const auto inputs = fnInputs("base64");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs)
        EXPECT_TRUE(service_checks::fnCheckBase64(input)) << input;
}
} // namespace
