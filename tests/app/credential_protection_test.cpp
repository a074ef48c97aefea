#include "app/credential_protection.h"

#include <gtest/gtest.h>

namespace qm::test {
namespace {

// Known answers of AES-256-CBC under the default key text (key material: the
// text in 64 zero bytes, first 32 used; IV zero), computed independently with
// "openssl enc -aes-256-cbc". They pin the stored form of existing files.
TEST(CredentialProtection, StoredFormIsAes256CbcOfTheKeyTextInBase64) {
    struct Case {
        const char* plain;
        const char* stored;
    };
    const Case cases[] = {
        {.plain = "sk-test", .stored = "PQRe92SLhVd4YeH0hV6yYw=="},
        {.plain = "0123456789abcdef", .stored = "WYa8lVu+dOwhdgzn2LsdLeqlRLmO7I99bS+tWwxDrYQ="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(protect_text(c.plain, ProtectKey), c.stored);
        EXPECT_EQ(protect_text(c.stored, RecoverKey), c.plain);
    }
}

TEST(CredentialProtection, KeysOfEveryLengthRoundTrip) {
    for (std::size_t n : {1u, 15u, 16u, 17u, 100u}) {
        std::string key(n, '\0');
        for (std::size_t i = 0; i < n; ++i) key[i] = static_cast<char>('a' + i % 26);
        std::string stored = protect_text(key, ProtectKey);
        EXPECT_NE(stored, key);
        EXPECT_EQ(stored.size() % 4, 0u);
        EXPECT_EQ(protect_text(key, ProtectKey), stored) << "not deterministic";
        EXPECT_EQ(protect_text(stored, RecoverKey), key) << n;
        std::string raw;
        ASSERT_TRUE(encipher_bytes(kDefaultCredentialKey, key, raw));
        EXPECT_EQ(raw.size(), (n / 16 + 1) * 16);
    }
}

TEST(CredentialProtection, FallbacksKeepTheTextAsItIs) {
    struct Case {
        const char* name;
        std::string text;
        int direction;
        std::string result;
    };
    const Case cases[] = {
        {.name = "empty protect", .text = "", .direction = ProtectKey, .result = ""},
        {.name = "empty recover", .text = "", .direction = RecoverKey, .result = ""},
        {.name = "plain key with '-'",
         .text = "sk-0123456789abcdef",
         .direction = RecoverKey,
         .result = "sk-0123456789abcdef"},
        {.name = "Base64 of a wrong block",
         .text = "AAAAAAAAAAAAAAAAAAAAAA==",
         .direction = RecoverKey,
         .result = "AAAAAAAAAAAAAAAAAAAAAA=="},
    };
    for (const Case& c : cases) EXPECT_EQ(protect_text(c.text, c.direction), c.result) << c.name;

    // A deciphered key ends at its first NUL byte.
    std::string stored = protect_text(std::string("key\0tail", 8), ProtectKey);
    EXPECT_EQ(protect_text(stored, RecoverKey), "key");
    // Another key text gives another stored form that only it recovers.
    std::string other = protect_text("sk-test", ProtectKey, "another key text");
    EXPECT_NE(other, "PQRe92SLhVd4YeH0hV6yYw==");
    EXPECT_EQ(protect_text(other, RecoverKey, "another key text"), "sk-test");
    EXPECT_NE(protect_text(other, RecoverKey), "sk-test");
}

}  // namespace
}  // namespace qm::test
