// A locked keyring whose unlock prompt cannot be answered (no display, so no
// prompter): the lookup is a refusal, not "no key", so the program falls back
// to its files instead of asking again. Its own executable, so its locked
// keyring (in the daemon tests/with_secret_service.sh starts) is its alone.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include "platform/secret_service.h"

namespace qm::test {
namespace {

constexpr const char* kApp = "quillmate-locked-test";

bool lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return false;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == TRUE;
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_object_unref(service);
    return locked;
}

TEST(SecretServiceLockedTest, AnUnlockThatCannotBeAnsweredIsARefusal) {
    std::string error;
    ASSERT_TRUE(secret_service_present(error)) << error << " (run through tests/with_secret_service.sh)";
    ASSERT_EQ(secret_service_store(kApp, "cloud_api_key", "Quillmate – DeepSeek API key", "sk-locked", error),
              SecretServiceResult::Ok)
        << error;
    ASSERT_TRUE(lock_default_collection());
    std::string secret = "left over";
    EXPECT_EQ(secret_service_lookup(kApp, "cloud_api_key", secret, error), SecretServiceResult::Failed);
    EXPECT_EQ(secret, "");
    EXPECT_FALSE(error.empty());
    // No item at all needs no unlock: that stays "not found".
    EXPECT_EQ(secret_service_lookup(kApp, "search_api_key", secret, error), SecretServiceResult::NotFound);
}

}  // namespace
}  // namespace qm::test
