// Compiled into every test executable that links corvalen_test_support (an INTERFACE source), and
// run before main: every server a test talks to is on loopback, so no request may go through a
// proxy named in the environment, nor may a program the test starts inherit one.

#include <cstdlib>
#include <initializer_list>

namespace {
[[maybe_unused]] const bool g_bNoProxy = [] {
    for (const char* pName :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(pName);
    return true;
}();
} // namespace
