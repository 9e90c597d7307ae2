// The key in the desktop's Secret Service, which ties it to the user's login.
#include "KeyStore.h"

#include "Errors.h"

#include <QDir>
#include <QFileInfo>
#undef signals // a field name in GLib's headers, a keyword macro in Qt's
#include <libsecret/secret.h>
#include <sodium.h>

namespace {

const char* const PurposeAttribute = "purpose";
const char* const PurposeValue = "password-key";

SecretSchema MakeKeySchema()
{
    SecretSchema schema {};
    schema.name = "org.zelk.ZelkEeprom";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {PurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

const SecretSchema* KeySchema()
{
    static const SecretSchema schema = MakeKeySchema();
    return &schema;
}

// Takes the error over and frees it.
EZelkError SecretServiceError(const char* action, GError* error)
{
    const QString reason = error ? QString::fromUtf8(error->message) : QStringLiteral("no reason given");
    g_clear_error(&error);
    return EZelkError(QStringLiteral("Secret Service: cannot %1 the password key. %2").arg(QLatin1String(action), reason));
}

class TSecretServiceKeyStore : public IKeyStore {
public:
    QByteArray LoadKey() override
    {
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(KeySchema(), nullptr, &error, PurposeAttribute, PurposeValue, nullptr);
        if (error)
            throw SecretServiceError("read", error);
        if (!text)
            return QByteArray();
        auto key = QByteArray::fromBase64Encoding(QByteArray(text), QByteArray::AbortOnBase64DecodingErrors);
        secret_password_free(text);
        if (!key || key.decoded.size() != crypto_secretbox_KEYBYTES) {
            sodium_memzero(key.decoded.data(), key.decoded.size());
            throw EZelkError(QStringLiteral("Secret Service: the password key is damaged"));
        }
        return key.decoded;
    }

    void StoreKey(const QByteArray& key) override
    {
        QByteArray text = key.toBase64();
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(KeySchema(), SECRET_COLLECTION_DEFAULT,
            "ZelkEeprom password key", text.constData(), nullptr, &error, PurposeAttribute, PurposeValue, nullptr);
        sodium_memzero(text.data(), text.size());
        if (!stored || error)
            throw SecretServiceError("store", error);
    }
};

// A call to the bus itself; nullptr on any failure.
GVariant* CallBus(GDBusConnection* bus, const char* method, GVariant* parameters)
{
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

bool NameHasOwner(GDBusConnection* bus, const char* name)
{
    GVariant* reply = CallBus(bus, "NameHasOwner", g_variant_new("(s)", name));
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

bool NameIsActivatable(GDBusConnection* bus, const char* name)
{
    GVariant* reply = CallBus(bus, "ListActivatableNames", nullptr);
    if (!reply)
        return false;
    bool found = false;
    GVariantIter* names = nullptr;
    const gchar* each = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (!found && g_variant_iter_next(names, "&s", &each))
        found = qstrcmp(each, name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

} // namespace

std::unique_ptr<IKeyStore> CreateSecretServiceKeyStore()
{
    return std::make_unique<TSecretServiceKeyStore>();
}

bool SessionBusConfigured()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
        || (!runtimeDir.isEmpty() && QFileInfo::exists(QDir(runtimeDir).filePath(QStringLiteral("bus"))));
}

void ForbidSessionBusLaunch()
{
    // An address of a kind no library knows: a connection fails with "unknown address type", and
    // neither libdbus (Qt's accessibility and theme code) nor GLib falls back to autolaunching.
    if (!SessionBusConfigured())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

bool SecretServiceAvailable()
{
    // Without a configured session bus GLib would try to launch one on the X display.
    if (!SessionBusConfigured())
        return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    const char* const service = "org.freedesktop.secrets";
    const bool available = NameHasOwner(bus, service) || NameIsActivatable(bus, service);
    g_object_unref(bus);
    return available;
}
