// The Secret Service through libsecret, against the gnome-keyring-daemon that
// tests/with_secret_service.sh starts on a private session bus; and a session
// without any bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <libsecret/secret.h>

#include "platform/secret_service.h"
#include "tests/platform/temp_folder.h"

namespace qm::test {
namespace {

// The application attribute of every item this test stores, looks up and clears.
constexpr const char* kApp = "quillmate-platform-test";

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // Records the old value before changing it. The optional tells an unset variable apart from
    // one set to an empty string.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Kept as a pointer, so the name must outlive the object; every caller here passes a string
    // literal.
    const char* name_;
    std::optional<std::string> old_;
};

struct FoundItem {
    std::string label;
    std::string application;
    std::string name;
    std::string secret;
};

// Every item of the application, as another program (a keyring manager) sees it.
std::vector<FoundItem> items_of(const char* application) {
    // The table has no destroy functions, so it never frees its key or value, and the const_casts
    // only satisfy its signature.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>(application));
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every match instead of only the first, so a duplicate item from a
    // store that added instead of replacing would show up in the count below.
    GList* found = secret_password_searchv_sync(
        nullptr, attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    std::vector<FoundItem> items;
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return items;
    }
    for (GList* l = found; l; l = l->next) {
        auto* item = static_cast<SecretRetrievable*>(l->data);
        FoundItem f;
        gchar* label = secret_retrievable_get_label(item);
        f.label = label ? label : "";
        g_free(label);
        GHashTable* attrs = secret_retrievable_get_attributes(item);
        if (auto* a = static_cast<const char*>(g_hash_table_lookup(attrs, "application"))) f.application = a;
        if (auto* n = static_cast<const char*>(g_hash_table_lookup(attrs, "name"))) f.name = n;
        g_hash_table_unref(attrs);
        // A failed retrieval leaves secret empty and does not stop the loop.
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
        if (value) {
            f.secret = secret_value_get_text(value) ? secret_value_get_text(value) : "";
            secret_value_unref(value);
        }
        items.push_back(f);
    }
    // Each list element holds a reference that is dropped here.
    g_list_free_full(found, g_object_unref);
    return items;
}

TEST(SecretServiceTest, StoresLooksUpReplacesAndClearsAnItem) {
    std::string error;
    ASSERT_TRUE(secret_service_present(error)) << error << " (run through tests/with_secret_service.sh)";

    std::string secret = "left over";
    // A lookup that finds nothing still clears the output, so "left over" must become "".
    EXPECT_EQ(secret_service_lookup(kApp, "cloud_api_key", secret, error), SecretServiceResult::NotFound);
    EXPECT_EQ(secret, "");

    EXPECT_EQ(secret_service_store(kApp, "cloud_api_key", "Quillmate – DeepSeek API key", "sk-first", error),
              SecretServiceResult::Ok)
        << error;
    // The non-ASCII label and secret check that UTF-8 text comes back byte for byte.
    EXPECT_EQ(secret_service_store(kApp, "search_api_key", "Quillmate – 搜索 API key", "bocha-密钥", error),
              SecretServiceResult::Ok)
        << error;
    // A second store replaces the item instead of adding one.
    EXPECT_EQ(secret_service_store(kApp, "cloud_api_key", "Quillmate – DeepSeek API key", "sk-second", error),
              SecretServiceResult::Ok);

    EXPECT_EQ(secret_service_lookup(kApp, "cloud_api_key", secret, error), SecretServiceResult::Ok);
    EXPECT_EQ(secret, "sk-second");
    EXPECT_EQ(secret_service_lookup(kApp, "search_api_key", secret, error), SecretServiceResult::Ok);
    EXPECT_EQ(secret, "bocha-密钥");
    // Another application's item of the same name is not ours.
    EXPECT_EQ(secret_service_lookup("another-app", "cloud_api_key", secret, error), SecretServiceResult::NotFound);

    std::vector<FoundItem> items = items_of(kApp);
    // Two items after three stores shows that the second cloud_api_key store replaced the first.
    ASSERT_EQ(items.size(), 2u);
    // Sorted by name because the search gives no fixed order.
    std::sort(items.begin(), items.end(), [](const FoundItem& a, const FoundItem& b) { return a.name < b.name; });
    EXPECT_EQ(items[0].label, "Quillmate – DeepSeek API key");
    EXPECT_EQ(items[0].application, kApp);
    EXPECT_EQ(items[0].name, "cloud_api_key");
    EXPECT_EQ(items[0].secret, "sk-second");
    EXPECT_EQ(items[1].label, "Quillmate – 搜索 API key");
    EXPECT_EQ(items[1].name, "search_api_key");

    EXPECT_EQ(secret_service_clear(kApp, "cloud_api_key", error), SecretServiceResult::Ok);
    // Clearing an item that is already gone is reported as NotFound, not Ok.
    EXPECT_EQ(secret_service_clear(kApp, "cloud_api_key", error), SecretServiceResult::NotFound);
    EXPECT_EQ(secret_service_lookup(kApp, "cloud_api_key", secret, error), SecretServiceResult::NotFound);
    EXPECT_EQ(secret_service_clear(kApp, "search_api_key", error), SecretServiceResult::Ok);
    // The test ends with no items of kApp left, so a rerun starts from NotFound again.
    EXPECT_TRUE(items_of(kApp).empty());
}

TEST(SecretServiceTest, ASessionWithoutABusHasNoServiceAndStartsNone) {
    TempFolder runtime;  // no "bus" socket in it
    // With no bus address, no XDG_RUNTIME_DIR bus socket and no DISPLAY, there is no session bus
    // to reach and nothing to start one through.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    ScopedEnv display("DISPLAY", std::nullopt);
    std::string error;
    EXPECT_FALSE(secret_service_present(error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qm::test
