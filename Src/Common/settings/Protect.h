#pragma once
// The engineer password as the settings file holds it: encrypted under a random key of the current
// user (libsodium secretbox), so that the file alone does not give the password away.
//
// A protected value reads "enc1:" followed by the base64 of the nonce and the ciphertext. Any other
// value is a password in clear from an older file and is taken unchanged.
#include "KeyStore.h"

#include <QByteArray>
#include <QString>
#include <memory>

class TPasswordVault {
public:
    // The key store of this run, chosen by CreateDefaultKeyStore (see ZELK_KEYSTORE there).
    TPasswordVault();
    explicit TPasswordVault(std::unique_ptr<IKeyStore> store);
    ~TPasswordVault();
    TPasswordVault(const TPasswordVault&) = delete;
    TPasswordVault& operator=(const TPasswordVault&) = delete;

    // The protected form; every call gives a new text. Creates the user's key on first use.
    // Throws EZelkError when no key can be fetched or stored: the password is then not written.
    QString Protect(const QString& plain);
    // The password of a protected value, or "" when it cannot be opened (another user's file, a lost
    // key, a damaged text); any other value unchanged. Never throws.
    QString Unprotect(const QString& stored);
    static bool IsProtected(const QString& stored);

private:
    // The key is fetched from the store once per run and kept here.
    const QByteArray& Key(bool create);

    std::unique_ptr<IKeyStore> FStore;
    QByteArray FKey;
};
