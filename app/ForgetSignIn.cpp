#include "ForgetSignIn.h"

#include "BuiltInApp.h"
#include "CorvalenApp.h"
#include "KeptSignIn.h"
#include "SecretServiceStore.h"
#include "ServiceConfig.h"
#include "SettingsFile.h"
#include "Translations.h"

#include <QCoreApplication>
#include <cstdio>

int fnForgetSignIn(int argc, char** argv)
{
    QCoreApplication application(argc, argv); // the keyring is spoken to through its event loop
    fnInstallTranslations();
    CServiceConfig config;
    std::string error;
    if (!fnLoadServiceConfig(config, error, fnBuiltInApp())) {
        std::fprintf(stderr, "Corvalen: %s\n", error.c_str());
        return CCorvalenApp::kExitSettingsRefused;
    }
    CSecretServiceStore keyring;
    CKeptToken kept(keyring, config.m_strApiBase, config.m_strClientId, fnSettingsFilePath());
    std::string said;
    const ESecret forgotten = kept.fnForget(said);
    std::fprintf(forgotten == ESecret::Refused ? stderr : stdout, "%s%s\n",
                 forgotten == ESecret::Refused ? "Corvalen: " : "", said.c_str());
    return forgotten == ESecret::Refused ? 1 : 0;
}
