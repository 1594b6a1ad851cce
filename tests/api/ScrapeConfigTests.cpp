/*
 * Table-driven checks for three helpers: fnFindField takes a quoted value out of reply text by a
 * plain byte search, fnPercentEncode escapes every byte outside the unreserved set, and
 * fnLoadServiceConfig reads address overrides from the environment. Each row carries its own name,
 * which goes to SCOPED_TRACE so that a failing row is named in the output. The config fixture
 * clears the three address variables before and after each test and sets CORVALEN_API to v1, so
 * every case starts from the same environment. The environment rows expect https to any host,
 * plain http only to loopback hosts, base addresses stored without trailing slashes, and a refused
 * value to leave the config at its defaults.
 */
#include "api/ServiceConfig.h"
#include "rules/Encoding.h"
#include "rules/Scraping.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace {

// One row for fnFindField: the text, the exact prefix searched for (quoted key, colon, one blank,
// opening quote) and the expected value. nullopt means the prefix was not found, while an empty
// string means it was found but gave nothing, as with an empty or unterminated value.
struct CFieldCase
{
    const char* m_pName;
    std::string m_strText;
    const char* m_pSearch;
    std::optional<std::string> m_expected;
};

TEST(CFindFieldTest, ScrapingRule)
{
    // The rows fix a literal search. The first byte-exact match wins whatever its nesting, and the
    // blanks and letter case must match exactly. board_id does not match because its id is
    // preceded by _ and not by a quote. The value ends at the next quote byte with no unescaping,
    // so a\"b gives a and a backslash. The last row is 13 bytes long and needs that explicit
    // length, because the zero byte in it would otherwise end the string.
    const CFieldCase cases[] = {
        {"plain", R"({"id": "123", "name": "Brevan Quillo"})", "\"name\": \"", "Brevan Quillo"},
        {"first occurrence wins though nested deeper",
         R"({"data": {"owner": {"id": "inner"}}, "id": "outer"})", "\"id\": \"", "inner"},
        {"empty value", R"({"id": "", "name": "x"})", "\"id\": \"", ""},
        {"no closing quote", R"({"id": "12)", "\"id\": \"", ""},
        {"key absent", R"({"name": "x"})", "\"id\": \"", std::nullopt},
        {"no blank after colon", R"({"id":"123"})", "\"id\": \"", std::nullopt},
        {"two blanks after colon", R"({"id":  "123"})", "\"id\": \"", std::nullopt},
        {"case-sensitive key", R"({"ID": "123"})", "\"id\": \"", std::nullopt},
        {"suffix of a longer key does not match", R"({"board_id": "9", "id": "1"})", "\"id\": \"", "1"},
        {"no unescaping", R"({"message": "a\"b"})", "\"message\": \"", "a\\"},
        {"value runs to the next quote only", R"({"url": "https://x/y", "z": "w"})", "\"url\": \"",
         "https://x/y"},
        {"empty text", "", "\"id\": \"", std::nullopt},
        {"zero bytes are kept", std::string("{\"id\": \"a\0b\"}", 13), "\"id\": \"", std::string("a\0b", 3)},
    };
    for (const CFieldCase& test : cases) {
        SCOPED_TRACE(test.m_pName);
        // Comparing the optionals tells a found-but-empty value apart from no match.
        EXPECT_EQ(fnFindField(test.m_strText, test.m_pSearch), test.m_expected);
    }
}

TEST(CPercentEncodeTest, OnlyUnreservedCharactersStayAsTheyAre)
{
    EXPECT_EQ(fnPercentEncode("AZaz09-._~"), "AZaz09-._~");
    // Each other byte becomes % and two uppercase hex digits: % itself gives %25, + gives %2B and
    // a space gives %20, never +.
    EXPECT_EQ(fnPercentEncode("a b&c=d/e?f#g%h+"), "a%20b%26c%3Dd%2Fe%3Ff%23g%25h%2B");
    // The explicit length keeps the leading zero byte, and the top byte 0xFF encodes as %FF.
    EXPECT_EQ(fnPercentEncode(std::string("\0\xff", 2)), "%00%FF");
    EXPECT_EQ(fnPercentEncode(""), "");
}

// Sets the three variables for one case and restores a clean environment afterwards. These
// cases are about the v1 road's addresses, so they ask for v1.
class CServiceConfigTest : public ::testing::Test
{
protected:
    // fnClear runs first so that address variables inherited from the shell cannot change the
    // defaults. The overwrite flag 1 replaces any CORVALEN_API that is already set.
    void SetUp() override
    {
        fnClear();
        ::setenv("CORVALEN_API", "v1", 1);
    }
    // Removes all four variables, so later tests in the same process see none of them.
    void TearDown() override
    {
        fnClear();
        ::unsetenv("CORVALEN_API");
    }
    // Clears only the address variables and leaves CORVALEN_API alone, so the per-row clearing in
    // ValuesFromTheEnvironment keeps the v1 choice made in SetUp.
    static void fnClear()
    {
        for (const char* pName : {"CORVALEN_API_URL", "CORVALEN_WEB_URL", "CORVALEN_REDIRECT_URI"})
            ::unsetenv(pName);
    }
};

TEST_F(CServiceConfigTest, DefaultsWhenNothingIsSet)
{
    CServiceConfig config;
    std::string strError;
    // ASSERT ends the test here, because the field checks after it mean nothing without a loaded
    // config. The failure prints strError.
    ASSERT_TRUE(fnLoadServiceConfig(config, strError)) << strError;
    EXPECT_EQ(config.m_strApiBase, "https://api.pinterest.com");
    EXPECT_EQ(config.m_strWebBase, "https://www.pinterest.com");
    EXPECT_EQ(config.m_strRedirectUri, "https://about.pinterest.com/en/");
}

TEST_F(CServiceConfigTest, ValuesFromTheEnvironment)
{
    struct CCase
    {
        const char* m_pVariable;
        const char* m_pValue;
        bool m_bAccepted;
        const char* m_pStored; // what the field holds when accepted
    };
    // Accepted hosts for http are 127.x.x.x, localhost and [::1]; a host that only begins with one
    // of those is refused. Trailing slashes, even two, are removed from base URLs, but the
    // redirect URI keeps its path and final slash. Other schemes, a missing scheme or host, a
    // query and user info are refused.
    const CCase cases[] = {
        {"CORVALEN_API_URL", "https://api.example.org", true, "https://api.example.org"},
        {"CORVALEN_API_URL", "https://api.example.org/", true, "https://api.example.org"},
        {"CORVALEN_WEB_URL", "https://www.example.org//", true, "https://www.example.org"},
        {"CORVALEN_API_URL", "http://127.0.0.1:8080/", true, "http://127.0.0.1:8080"},
        {"CORVALEN_API_URL", "http://127.4.5.6:1", true, "http://127.4.5.6:1"},
        {"CORVALEN_WEB_URL", "http://localhost:9000", true, "http://localhost:9000"},
        {"CORVALEN_WEB_URL", "http://[::1]:9000", true, "http://[::1]:9000"},
        {"CORVALEN_REDIRECT_URI", "http://127.0.0.1:8080/en/", true, "http://127.0.0.1:8080/en/"},
        {"CORVALEN_API_URL", "http://api.example.org", false, nullptr},
        {"CORVALEN_API_URL", "http://127.0.0.1.example.org", false, nullptr},
        {"CORVALEN_API_URL", "http://localhost.example.org", false, nullptr},
        {"CORVALEN_API_URL", "http://10.0.0.1", false, nullptr},
        {"CORVALEN_WEB_URL", "ftp://127.0.0.1", false, nullptr},
        {"CORVALEN_WEB_URL", "api.example.org", false, nullptr},
        {"CORVALEN_REDIRECT_URI", "http://evil.example/en/", false, nullptr},
        {"CORVALEN_REDIRECT_URI", "not a url at all", false, nullptr},
        {"CORVALEN_API_URL", "https://", false, nullptr},
        {"CORVALEN_API_URL", "https://api.example.org/?x=1", false, nullptr},
        {"CORVALEN_API_URL", "https://user@api.example.org", false, nullptr},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(std::string(test.m_pVariable) + "=" + test.m_pValue);
        // Each row starts clean, so only its own variable is set, while CORVALEN_API=v1 from SetUp
        // stays.
        fnClear();
        ::setenv(test.m_pVariable, test.m_pValue, 1);
        CServiceConfig config;
        std::string strError;
        bool bAccepted = fnLoadServiceConfig(config, strError);
        ASSERT_EQ(bAccepted, test.m_bAccepted) << strError;
        if (!bAccepted) {
            // A refusal must name the variable that caused it.
            EXPECT_NE(strError.find(test.m_pVariable), std::string::npos) << strError;
            // A refused load must leave the api base at its default, not half filled.
            EXPECT_EQ(config.m_strApiBase, CServiceConfig{}.m_strApiBase); // left untouched
            continue;
        }
        // A pointer to member picks the field that the row's variable fills. The api base is kept
        // for CORVALEN_API_URL.
        std::string CServiceConfig::*pField = &CServiceConfig::m_strApiBase;
        if (std::string(test.m_pVariable) == "CORVALEN_WEB_URL")
            pField = &CServiceConfig::m_strWebBase;
        if (std::string(test.m_pVariable) == "CORVALEN_REDIRECT_URI")
            pField = &CServiceConfig::m_strRedirectUri;
        EXPECT_EQ(config.*pField, test.m_pStored);
    }
}

} // namespace
