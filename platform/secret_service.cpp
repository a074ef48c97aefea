/*
 * Keeps API keys in the Secret Service through libsecret, as items matched by two string
 * attributes under one schema. Each public call copies its string_view arguments into owned
 * strings, builds an attribute table that points into them, makes one blocking libsecret call and
 * turns any GError into a result through result_of. The presence check instead talks to the D-Bus
 * daemon directly: it first makes sure a session bus address exists, so no bus is autolaunched,
 * then asks whether the secrets name is owned or can be activated. The unique_ptr deleters release
 * every GLib object on each return path.
 */
#include "platform/secret_service.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include <libsecret/secret.h>

namespace qm {
namespace {

// The bus name the presence check asks the bus daemon about.
constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
// How long the presence check waits for the bus daemon itself.
constexpr int kBusCallTimeoutMs = 5000;

// The items' schema. The flag keeps items written under another schema name
// (by an older version, or by hand with secret-tool) visible to lookups: the
// two attributes alone identify a key.
const SecretSchema kApiKeySchema = {
    "org.quillmate.ApiKey",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// One deleter per GLib or libsecret release function, so every early return frees what was taken.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Frees the list and drops a reference on each item in it.
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

// The attribute table of one key. The strings live in the caller's frame.
HashPtr attributes_of(const std::string& application, const std::string& name) {
    // Created without key or value destroy functions, so the table frees neither the literal keys
    // nor the caller's strings; the const_casts only satisfy the gpointer parameters.
    HashPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("application"), const_cast<char*>(application.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("name"), const_cast<char*>(name.c_str()));
    return table;
}

// Takes ownership of `raw` and frees it; `raw` must not be null. A service that D-Bus reports as
// unknown or unowned becomes NoService; every other error becomes Failed.
SecretServiceResult result_of(GError* raw, std::string& error) {
    ErrorPtr e(raw);
    error = e->message ? e->message : "";
    if (e->domain == G_DBUS_ERROR &&
        (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        return SecretServiceResult::NoService;
    }
    return SecretServiceResult::Failed;
}

// A session bus address that GIO would find without autolaunching a bus: the
// environment variable, or the per-user socket of a systemd session.
bool session_bus_address_known() {
    // Any non-empty address counts without being tried; only the systemd fallback is checked, by
    // requiring that $XDG_RUNTIME_DIR/bus exists and is a socket.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    const std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Calls one method of the bus daemon and returns its reply, or null with `error` set to the
// GError's text. Passing the expected reply type makes GIO treat a reply of any other shape as an
// error.
VariantPtr bus_call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type,
                    std::string& error) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                                 G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &raw));
    if (raw) {
        ErrorPtr e(raw);
        error = e->message ? e->message : "";
    }
    return reply;
}

}  // namespace

bool secret_service_present(std::string& error) {
    // Checked before g_bus_get_sync, so a session with no known address gets no bus started for
    // it.
    if (!session_bus_address_known()) {
        error = "no session bus";
        return false;
    }
    GError* raw = nullptr;
    ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!bus) {
        ErrorPtr e(raw);
        error = e && e->message ? e->message : "no session bus";
        return false;
    }
    // An owned name means a running service; if it is not owned, a service D-Bus can start on
    // demand also counts. A failed first call does not end the check: its text stays in `error`
    // unless the second call fails too and replaces it.
    VariantPtr owned = bus_call(bus.get(), "NameHasOwner", g_variant_new("(s)", kSecretsBusName), "(b)", error);
    if (owned) {
        gboolean has_owner = FALSE;
        g_variant_get(owned.get(), "(b)", &has_owner);
        if (has_owner) return true;
    }
    VariantPtr names = bus_call(bus.get(), "ListActivatableNames", nullptr, "(as)", error);
    if (names) {
        // The reply is a tuple holding one string array, and child 0 is that array.
        // g_variant_get_strv returns a new array of borrowed strings, so only the array itself is
        // released with g_free.
        VariantPtr list(g_variant_get_child_value(names.get(), 0));
        gsize count = 0;
        const gchar** items = g_variant_get_strv(list.get(), &count);
        bool found = false;
        for (gsize i = 0; i < count && !found; ++i) found = g_strcmp0(items[i], kSecretsBusName) == 0;
        g_free(items);
        if (found) return true;
    }
    // Keeps a D-Bus error text from either call when there was one; otherwise both calls answered
    // and neither found the name.
    if (error.empty()) error = "no Secret Service on the session bus";
    return false;
}

SecretServiceResult secret_service_lookup(std::string_view application, std::string_view name, std::string& secret,
                                          std::string& error) {
    // Cleared first, so every result but Ok leaves `secret` empty.
    secret.clear();
    GError* raw = nullptr;
    // With SECRET_SERVICE_NONE the service object is fetched without opening a session or loading
    // collections up front.
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    if (raw) return result_of(raw, error);
    // Owned copies, because the attribute table keeps pointers into them and must not outlive
    // them; the copies also supply the NUL a string_view lacks.
    const std::string app(application), key(name);
    HashPtr attributes = attributes_of(app, key);
    // A locked item is unlocked here, which may prompt the user. The search
    // itself says whether that worked: an item still locked afterwards means
    // the prompt was dismissed or refused, which is a refusal, not "no key",
    // so the caller asks nothing more and no second prompt follows.
    GList* found = secret_service_search_sync(
        service.get(), &kApiKeySchema, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw);
    if (raw) return result_of(raw, error);
    std::unique_ptr<GList, ItemListFree> items(found);
    // A search with no match returns a null list, which gives NotFound. When several items match,
    // only the first one's value is read.
    if (!items) return SecretServiceResult::NotFound;
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
        error = "the keyring stayed locked";
        return SecretServiceResult::Failed;
    }
    // The returned value is a new reference released by the unique_ptr; get_text gives null when
    // the value is not text, and both cases end as Failed.
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
    if (!text) {
        error = "the keyring gave no text for the item";
        return SecretServiceResult::Failed;
    }
    secret.assign(text);
    return SecretServiceResult::Ok;
}

SecretServiceResult secret_service_store(std::string_view application, std::string_view name, std::string_view label,
                                         std::string_view secret, std::string& error) {
    // Label and secret are copied too, since libsecret takes NUL-terminated strings.
    const std::string app(application), key(name), text(label), value(secret);
    HashPtr attributes = attributes_of(app, key);
    GError* raw = nullptr;
    // The item goes into the default collection; an existing item with the same two attributes is
    // replaced rather than joined by a second one.
    const gboolean stored = secret_password_storev_sync(&kApiKeySchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                        text.c_str(), value.c_str(), nullptr, &raw);
    if (raw) return result_of(raw, error);
    if (!stored) {
        error = "the Secret Service did not store the item";
        return SecretServiceResult::Failed;
    }
    return SecretServiceResult::Ok;
}

SecretServiceResult secret_service_clear(std::string_view application, std::string_view name, std::string& error) {
    const std::string app(application), key(name);
    HashPtr attributes = attributes_of(app, key);
    GError* raw = nullptr;
    // An error is reported first, through `raw`; without one, a false return means nothing
    // matched, which maps to NotFound.
    const gboolean removed = secret_password_clearv_sync(&kApiKeySchema, attributes.get(), nullptr, &raw);
    if (raw) return result_of(raw, error);
    return removed ? SecretServiceResult::Ok : SecretServiceResult::NotFound;
}

}  // namespace qm
