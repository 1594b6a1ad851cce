/*
 * Thin wrappers over OpenSSL. They cover incremental SHA-256 through an EVP context freed by
 * CFreeContext, random hex and unbiased random numbers from RAND_bytes, PBKDF2-HMAC-SHA256
 * password hashing counted in a process-wide atomic, and a constant-time compare. A failure in
 * context setup, randomness or PBKDF2 throws std::runtime_error.
 */
#include "service/Crypto.h"

#include "rules/Encoding.h"

#include <atomic>
#include <cstdint>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <vector>

namespace {
// Atomic, so hashes run on several threads are all counted.
std::atomic<std::uint64_t> g_nPasswordHashes{0};

std::string fnHexOf(const unsigned char* pBytes, std::size_t nSize)
{
    return fnHex(std::string_view(reinterpret_cast<const char*>(pBytes), nSize));
}
} // namespace

void CSha256::CFreeContext::operator()(evp_md_ctx_st* pCtx) const
{
    EVP_MD_CTX_free(pCtx);
}

CSha256::CSha256() : m_pCtx(EVP_MD_CTX_new())
{
    if (!m_pCtx || EVP_DigestInit_ex(m_pCtx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}

void CSha256::fnUpdate(const void* pData, std::size_t nSize)
{
    EVP_DigestUpdate(m_pCtx.get(), pData, nSize);
}

std::string CSha256::fnHexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nLength = 0;
    EVP_DigestFinal_ex(m_pCtx.get(), digest, &nLength);
    return fnHexOf(digest, nLength);
}

std::string fnDigestHex(std::string_view bytes)
{
    CSha256 sha;
    sha.fnUpdate(bytes.data(), bytes.size());
    return sha.fnHexDigest();
}

std::string fnRandomHex(std::size_t nBytes)
{
    std::vector<unsigned char> bytes(nBytes);
    // Zero bytes gives the empty text; nBytes beyond INT_MAX does not fit RAND_bytes' int count.
    if (RAND_bytes(bytes.data(), static_cast<int>(nBytes)) != 1)
        throw std::runtime_error("no random bytes");
    return fnHexOf(bytes.data(), nBytes);
}

std::size_t fnRandomBelow(std::size_t nBound)
{
    // Draws above the last whole multiple of nBound are drawn again, so no number is favoured.
    const std::uint64_t nLimit = UINT64_MAX - UINT64_MAX % nBound;
    // For nBound 10, UINT64_MAX % 10 is 5, so nLimit ends in ...610. The six draws from nLimit up
    // are drawn again, which leaves each remainder 0 to 9 equally often.
    for (;;) {
        std::uint64_t nValue = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&nValue), sizeof nValue) != 1)
            throw std::runtime_error("no random bytes");
        if (nValue < nLimit)
            return static_cast<std::size_t>(nValue % nBound);
    }
}

std::string fnHashPassword(std::string_view password, std::string_view saltHex)
{
    ++g_nPasswordHashes;
    unsigned char key[32];
    // The salt's hex text itself is the salt, not the bytes it spells, so the same hex string must
    // be passed again when a hash is checked.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(saltHex.data()),
                          static_cast<int>(saltHex.size()), 100000, EVP_sha256(), sizeof key, key) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return fnHexOf(key, sizeof key);
}

std::uint64_t fnPasswordHashCount()
{
    return g_nPasswordHashes;
}

bool fnConstantTimeEquals(std::string_view a, std::string_view b)
{
    // Lengths are compared openly; only the contents are compared in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
