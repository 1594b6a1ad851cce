#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX, kept out of this header

// Incremental SHA-256, for bodies that pass through in pieces.
class CSha256
{
public:
    CSha256();
    void fnUpdate(const void* pData, std::size_t nSize);
    std::string fnHexDigest(); // lower-case hex; call once

private:
    struct CFreeContext
    {
        void operator()(evp_md_ctx_st* pCtx) const;
    };
    std::unique_ptr<evp_md_ctx_st, CFreeContext> m_pCtx;
};

std::string fnDigestHex(std::string_view bytes); // SHA-256 of bytes, hex
// Cryptographically random bytes as lower-case hex (2 characters per byte).
std::string fnRandomHex(std::size_t nBytes);
// A cryptographically random number from 0 to nBound - 1, every one as likely (nBound > 0).
std::size_t fnRandomBelow(std::size_t nBound);
// PBKDF2-HMAC-SHA256 of the password with the hex salt, as hex.
std::string fnHashPassword(std::string_view password, std::string_view saltHex);
// How many times fnHashPassword has run in this process (its tests count them).
std::uint64_t fnPasswordHashCount();
// Compares without leaking where the first difference lies.
bool fnConstantTimeEquals(std::string_view a, std::string_view b);
