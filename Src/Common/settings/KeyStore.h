#pragma once
// Where the per-user key that protects the stored engineer password lives.
#include <QByteArray>
#include <QString>
#include <memory>

class IKeyStore {
public:
    virtual ~IKeyStore() = default;
    // The stored key, or an empty array when no key has been stored yet.
    // Throws EZelkError when the store cannot be reached or holds a damaged key.
    virtual QByteArray LoadKey() = 0;
    // Stores a first key. When another run of the program stored one in the meantime either may
    // stay, so the caller loads the key again afterwards. Throws EZelkError on failure.
    virtual void StoreKey(const QByteArray& key) = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret, under the schema
// "org.zelk.ZelkEeprom"; the key is tied to the user's login.
std::unique_ptr<IKeyStore> CreateSecretServiceKeyStore();

// A key file "password.key" in directory, readable by its owner only (mode 0600 from its creation).
std::unique_ptr<IKeyStore> CreateKeyFileStore(const QString& directory);

// True when the session has a bus of its own: DBUS_SESSION_BUS_ADDRESS names one, or the
// bus socket is in XDG_RUNTIME_DIR.
bool SessionBusConfigured();

// Where the session has no bus, makes every later attempt to reach one fail at once instead of
// letting libdbus or GLib start a bus daemon on the X display, which would outlive the program.
// Called before the application object is made; the key then lives in the key file.
void ForbidSessionBusLaunch();

// True when the session bus is configured and has, or can start, org.freedesktop.secrets.
bool SecretServiceAvailable();

// The store of this run. The environment variable ZELK_KEYSTORE chooses it: "secret-service" or
// "file"; unset or any other value: the Secret Service when SecretServiceAvailable(), else the key
// file in QStandardPaths::AppConfigLocation.
std::unique_ptr<IKeyStore> CreateDefaultKeyStore();
