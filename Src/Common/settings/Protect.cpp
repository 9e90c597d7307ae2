/*
 * Seals passwords with libsodium's secretbox into text that can stand in a settings file, and
 * opens them again. Key fetches the key from the store on first use and keeps it in FKey. Protect
 * may create a missing key, Unprotect does not, and a sealed value that cannot be opened comes
 * back as an empty string.
 */
#include "Protect.h"

#include "Errors.h"

#include <sodium.h>

namespace {

const QString ProtectedPrefix = QStringLiteral("enc1:");

} // namespace

TPasswordVault::TPasswordVault()
    : TPasswordVault(CreateDefaultKeyStore())
{
}

TPasswordVault::TPasswordVault(std::unique_ptr<IKeyStore> store)
    : FStore(std::move(store))
{
    // Only a negative result is failure; a library that is already initialised, as with a second
    // vault, returns 1 and passes.
    if (sodium_init() < 0)
        throw EZelkError(QStringLiteral("The password protection cannot start (libsodium)"));
}

TPasswordVault::~TPasswordVault()
{
    sodium_memzero(FKey.data(), FKey.size());
}

bool TPasswordVault::IsProtected(const QString& stored)
{
    return stored.startsWith(ProtectedPrefix);
}

const QByteArray& TPasswordVault::Key(bool create)
{
    if (FKey.isEmpty())
        FKey = FStore->LoadKey();
    if (FKey.isEmpty() && create) {
        QByteArray key(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
        crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
        FStore->StoreKey(key);
        sodium_memzero(key.data(), key.size());
        // Loaded again instead of using the key just made, because another run may have stored its
        // own first; sealing with the key that lost would leave values that cannot be opened
        // later.
        FKey = FStore->LoadKey();
        if (FKey.isEmpty())
            throw EZelkError(QStringLiteral("The password key was stored but cannot be read back"));
    }
    return FKey;
}

QString TPasswordVault::Protect(const QString& plain)
{
    const QByteArray& key = Key(true);
    QByteArray message = plain.toUtf8();
    // The layout is nonce, authentication code, ciphertext. With 24 and 16 bytes of overhead,
    // "abc" takes 43 bytes, which is 60 characters in Base64.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(message.constData()),
        message.size(), nonce, reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(message.data(), message.size());
    return ProtectedPrefix + QString::fromLatin1(sealed.toBase64());
}

QString TPasswordVault::Unprotect(const QString& stored)
{
    if (!IsProtected(stored))
        return stored;
    const auto base64 = QByteArray::fromBase64Encoding(
        QStringView(stored).mid(ProtectedPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& sealedText = base64.decoded;
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (!base64 || sealedText.size() < overhead)
        return QString();
    const QByteArray* key = nullptr;
    try {
        // No key is created here, as a fresh one could not open a value sealed earlier.
        key = &Key(false);
    } catch (const EZelkError&) {
        return QString(); // a key that cannot be reached is as good as lost for this value
    }
    if (key->isEmpty())
        return QString();
    const auto* sealed = reinterpret_cast<const unsigned char*>(sealedText.constData());
    QByteArray message(sealedText.size() - overhead, Qt::Uninitialized);
    // The authentication code is checked before decrypting, so a wrong key or an altered value
    // fails here and yields an empty string.
    const bool opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
        sealed + crypto_secretbox_NONCEBYTES, sealedText.size() - crypto_secretbox_NONCEBYTES, sealed,
        reinterpret_cast<const unsigned char*>(key->constData())) == 0;
    const QString plain = opened ? QString::fromUtf8(message) : QString();
    sodium_memzero(message.data(), message.size());
    return plain;
}
