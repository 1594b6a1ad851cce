// The stand-in's store, used directly.

#include "service/Crypto.h"
#include "service/Store.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
// A sign-in does the same work whether the name exists or not: exactly one password hash, so
// the time it takes does not tell which names exist.
TEST(StoreSignIn, KnownAndUnknownNamesCostOnePasswordHashEach)
{
    std::string dir = (fs::temp_directory_path() / "corvalen-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    {
        CStore store(dir + "/service.db");
        store.fnSetUser("demo", "demo-pass");
        struct CCase
        {
            const char* m_pWhat;
            const char* m_pUser;
            const char* m_pPassword;
            bool m_bSignedIn;
        } cases[] = {
            {"right password", "demo", "demo-pass", true},
            {"wrong password", "demo", "not-it", false},
            {"unknown name", "nobody", "demo-pass", false},
            {"empty name", "", "", false},
        };
        for (const auto& c : cases) {
            std::uint64_t nBefore = fnPasswordHashCount();
            auto user = store.fnCheckPassword(c.m_pUser, c.m_pPassword);
            EXPECT_EQ(fnPasswordHashCount() - nBefore, 1u) << c.m_pWhat;
            EXPECT_EQ(user.has_value(), c.m_bSignedIn) << c.m_pWhat;
        }
    }
    fs::remove_all(dir);
}
} // namespace
