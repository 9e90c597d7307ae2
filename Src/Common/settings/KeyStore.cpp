/*
 * Turns the environment's choice, or a probe of the session, into a key store.
 */
#include "KeyStore.h"

#include <QStandardPaths>

std::unique_ptr<IKeyStore> CreateDefaultKeyStore()
{
    const QString choice = qEnvironmentVariable("ZELK_KEYSTORE");
    // SecretServiceAvailable is asked only when neither name was given, so an explicit choice
    // skips the probe.
    const bool secretService = choice == QLatin1String("secret-service")
        || (choice != QLatin1String("file") && SecretServiceAvailable());
    if (secretService)
        return CreateSecretServiceKeyStore();
    return CreateKeyFileStore(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}
