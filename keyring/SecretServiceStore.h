#pragma once

#include "signin/SecretStore.h"

// The desktop's keyring through QtKeychain's Secret Service backend (GNOME Keyring, KWallet's
// Secret Service, KeePassXC ...). Secrets are kept as QtKeychain keeps them there: attributes
// server=SERVICE and user=KEY. Each call waits for the keyring's answer, running the event loop
// meanwhile (the keyring may ask the user to unlock it); a QCoreApplication must exist.
// Never falls back to a file.
class CSecretServiceStore : public ISecretStore
{
public:
    // A Secret Service is available when the session bus has one, running or to be started.
    bool fnIsAvailable(std::string& why) override;
    ESecret fnRead(const std::string& service, const std::string& key, std::string& secret,
                   std::string& why) override;
    ESecret fnWrite(const std::string& service, const std::string& key, const std::string& secret,
                    std::string& why) override;
    ESecret fnRemove(const std::string& service, const std::string& key, std::string& why) override;
};
