/*
 * Removes the kept sign-in without a window. It loads the service settings and builds the
 * CKeptToken for that API base and client id, which asks the keyring to forget it. The outcome is
 * then reported.
 */
#include "app/ForgetSignIn.h"

#include "api/ServiceConfig.h"
#include "api/SettingsFile.h"
#include "app/BuiltInApp.h"
#include "app/CorvalenApp.h"
#include "keyring/SecretServiceStore.h"
#include "signin/KeptSignIn.h"
#include "translations/Translations.h"

#include <QCoreApplication>
#include <cstdio>

int fnForgetSignIn(int argc, char** argv)
{
    QCoreApplication application(argc, argv); // the keyring is spoken to through its event loop
    fnInstallTranslations();
    CServiceConfig config;
    std::string error;
    // If the settings cannot be used, the function stops before the keyring is touched and returns
    // exit status 5.
    if (!fnLoadServiceConfig(config, error, fnBuiltInApp())) {
        std::fprintf(stderr, "Corvalen: %s\n", error.c_str());
        return CCorvalenApp::kExitSettingsRefused;
    }
    CSecretServiceStore keyring;
    CKeptToken kept(keyring, config.m_strApiBase, config.m_strClientId, fnSettingsFilePath());
    std::string said;
    const ESecret forgotten = kept.fnForget(said);
    // A refusal goes to stderr with the program prefix and exit status 1. Any other outcome goes
    // to stdout with status 0.
    std::fprintf(forgotten == ESecret::Refused ? stderr : stdout, "%s%s\n",
                 forgotten == ESecret::Refused ? "Corvalen: " : "", said.c_str());
    return forgotten == ESecret::Refused ? 1 : 0;
}
