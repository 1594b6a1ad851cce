#pragma once

#include <string>

// What a keyring did with a request.
enum class ESecret
{
    Ok,
    NotFound, // nothing is kept under that name
    Refused,  // the keyring is locked and stayed so, or failed; the text says why
};

// The desktop's keyring, as the kept sign-in needs it: secrets kept under a service and a key.
// The implementation (keyring/) speaks to the Secret Service; tests may bring their own.
class ISecretStore
{
public:
    virtual ~ISecretStore() = default;
    // Whether there is a keyring to keep secrets in at all; why says why not.
    virtual bool fnIsAvailable(std::string& why) = 0;
    virtual ESecret fnRead(const std::string& service, const std::string& key, std::string& secret,
                           std::string& why) = 0;
    virtual ESecret fnWrite(const std::string& service, const std::string& key, const std::string& secret,
                            std::string& why) = 0;
    virtual ESecret fnRemove(const std::string& service, const std::string& key, std::string& why) = 0;
};
