/*
 * Tests the settings file against bytes laid out by hand: four little-endian 32-bit fields, then
 * seven length-prefixed strings, the eighth holding the protected cloud key. A string takes one
 * length byte below 255, 0xFF plus a 16-bit length up to 65533, or 0xFF 0xFFFF plus a 32-bit
 * length, while 0xFF 0xFFFE marks a UTF-16 string. The cases cover round trips, each length form,
 * files cut inside any field, and a failed save.
 */
#include "app/backend_settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>

#include "app/credential_protection.h"
#include "tests/platform/temp_folder.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

using test::TempFolder;

// The file layout written out by hand, independent of the encoder.
std::string le32(std::uint32_t v) {
    // Least significant byte first, as the file stores its four integer fields.
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}
std::string short_string(const std::string& s) { return char(s.size()) + s; }

// Starting values for loads: fields a load does not reach keep these.
const BackendSettings kDefaults{
    1, 1, "http://127.0.0.1:11434", "deepseek-r1:7b", "https://api.deepseek.com", "", "deepseek-chat"};

std::string hand_written_file() {
    // Fields 3 and 4 are use_local_backend and stream; field 8 is the protected key, expected to
    // load as sk-test; fields 10 and 11 are empty.
    return le32(0) + le32(0) + le32(0) + le32(1) + short_string("http://10.0.0.2:11434") +
           short_string("deepseek-r1:14b") + short_string("https://cloud.example") +
           short_string("PQRe92SLhVd4YeH0hV6yYw==") + short_string("deepseek-reasoner") + short_string("") +
           short_string("");
}

TEST(BackendSettingsFile, HandWrittenFileLoadsIntoTheRightFields) {
    TempFolder dir;
    test::write_file(dir.file("localuser.data"), hand_written_file());
    BackendSettings s = kDefaults;
    ASSERT_TRUE(load_backend_settings(dir.file("localuser.data"), s, kDefaultCredentialKey));
    EXPECT_EQ(s.use_local_backend, 0);
    EXPECT_EQ(s.stream, 1);
    EXPECT_EQ(s.local_base_url, "http://10.0.0.2:11434");
    EXPECT_EQ(s.local_model, "deepseek-r1:14b");
    EXPECT_EQ(s.cloud_base_url, "https://cloud.example");
    EXPECT_EQ(s.cloud_api_key, "sk-test");
    EXPECT_EQ(s.cloud_model, "deepseek-reasoner");
}

TEST(BackendSettingsFile, SaveThenLoadGivesBackEveryFieldAndNeverStoresThePlainKey) {
    TempFolder dir;
    std::string path = dir.file("localuser.data");
    const std::string plain_key = "sk-PLAINKEY-0123456789";
    BackendSettings saved{0, 0, std::string(300, 'u'), gbk("本地模型"), "https://c.example", plain_key, "m"};
    ASSERT_TRUE(save_backend_settings(path, saved, kDefaultCredentialKey));
    EXPECT_EQ(test::file_mode(path), 0600u);
    std::string bytes = test::read_file(path);
    EXPECT_EQ(bytes.find(plain_key), std::string::npos);
    // The 300-byte URL uses the three-byte length form.
    EXPECT_EQ(bytes.substr(16, 3), std::string("\xFF\x2C\x01", 3));
    // Fields 1 to 4 are all zero here, since use_local_backend and stream were saved as 0.
    EXPECT_EQ(bytes.substr(0, 16), le32(0) + le32(0) + le32(0) + le32(0));

    BackendSettings loaded = kDefaults;
    ASSERT_TRUE(load_backend_settings(path, loaded, kDefaultCredentialKey));
    EXPECT_EQ(loaded.use_local_backend, saved.use_local_backend);
    EXPECT_EQ(loaded.stream, saved.stream);
    EXPECT_EQ(loaded.local_base_url, saved.local_base_url);
    EXPECT_EQ(loaded.local_model, saved.local_model);
    EXPECT_EQ(loaded.cloud_base_url, saved.cloud_base_url);
    EXPECT_EQ(loaded.cloud_api_key, plain_key);
    EXPECT_EQ(loaded.cloud_model, saved.cloud_model);

    // An empty key is stored as a zero-length string.
    saved.cloud_api_key.clear();
    std::string empty_key = encode_backend_settings(saved, protect_text("", ProtectKey));
    // The last five bytes: 0 for the empty key, 1 and 'm' for cloud_model, then the two
    // zero-length trailing fields.
    EXPECT_EQ(empty_key.substr(empty_key.size() - 5), std::string("\x00\x01m\x00\x00", 5));
}

TEST(BackendSettingsFile, StringLengthForms) {
    struct Case {
        std::size_t n;
        std::string prefix;
    };
    // 254 is the last one-byte length; 255 switches to 0xFF plus a little-endian 16-bit length;
    // 65533 is the last 16-bit length; 65534 (0xFFFE, the UTF-16 marker) needs 0xFF 0xFFFF plus a
    // 32-bit length; 70000 is 0x00011170, stored as 70 11 01 00.
    const Case cases[] = {
        {.n = 0, .prefix = std::string("\x00", 1)},
        {.n = 254, .prefix = "\xFE"},
        {.n = 255, .prefix = std::string("\xFF\xFF\x00", 3)},
        {.n = 65533, .prefix = "\xFF\xFD\xFF"},
        {.n = 65534, .prefix = std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
        {.n = 70000, .prefix = std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
    };
    for (const Case& c : cases) {
        std::string out;
        append_backend_string(out, std::string(c.n, 'x'));
        EXPECT_EQ(out.size(), c.prefix.size() + c.n) << c.n;
        EXPECT_EQ(out.substr(0, c.prefix.size()), c.prefix) << c.n;
        // Read back in the place of field 5.
        BackendSettings s = kDefaults;
        std::string key;
        // Four integer fields come first, so the string lands in field 5, local_base_url.
        decode_backend_settings(le32(0) + le32(0) + le32(1) + le32(1) + out, s, key);
        EXPECT_EQ(s.local_base_url, std::string(c.n, 'x')) << c.n;
    }
}

TEST(BackendSettingsFile, FileEndingEarlyKeepsExactlyTheCompletedFields) {
    const std::string full = hand_written_file();
    // 16 bytes of integers, then fields 5 and 6 with one length byte each: 54 bytes.
    const std::size_t after_field6 = 16 + 1 + 21 + 1 + 15;
    struct Case {
        const char* name;
        std::size_t length;
        int completed;
    };
    // Bytes 8 to 11 are field 3 and 12 to 15 field 4; field 7 takes 22 bytes, so after_field6 + 25
    // cuts field 8; dropping the last byte cuts the empty field 11.
    const Case cases[] = {
        {.name = "empty", .length = 0, .completed = 0},
        {.name = "inside field 3", .length = 10, .completed = 2},
        {.name = "inside field 4", .length = 14, .completed = 3},
        {.name = "after field 6", .length = after_field6, .completed = 6},
        {.name = "inside field 7", .length = after_field6 + 5, .completed = 6},
        {.name = "inside field 8", .length = after_field6 + 1 + 21 + 3, .completed = 7},
        {.name = "inside field 11", .length = full.size() - 1, .completed = 10},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        test::write_file(dir.file("localuser.data"), full.substr(0, c.length));
        BackendSettings s = kDefaults;
        s.cloud_api_key = "kept";
        s.stream = 7;  // values neither the defaults nor the file hold
        s.local_base_url = "unset";
        // A cut file loads as false, yet its completed fields are still applied, as the checks
        // below show.
        EXPECT_FALSE(load_backend_settings(dir.file("localuser.data"), s, kDefaultCredentialKey)) << c.name;
        std::string key;
        BackendSettings probe = kDefaults;
        EXPECT_EQ(decode_backend_settings(full.substr(0, c.length), probe, key), c.completed) << c.name;
        EXPECT_EQ(s.use_local_backend, c.completed >= 3 ? 0 : 1) << c.name;
        EXPECT_EQ(s.stream, c.completed >= 4 ? 1 : 7) << c.name;
        EXPECT_EQ(s.local_base_url, c.completed >= 5 ? "http://10.0.0.2:11434" : "unset") << c.name;
        EXPECT_EQ(s.local_model, c.completed >= 6 ? "deepseek-r1:14b" : kDefaults.local_model) << c.name;
        EXPECT_EQ(s.cloud_base_url, c.completed >= 7 ? "https://cloud.example" : kDefaults.cloud_base_url) << c.name;
        EXPECT_EQ(s.cloud_model, c.completed >= 9 ? "deepseek-reasoner" : kDefaults.cloud_model) << c.name;
        // The key stays even at 10 completed fields, when field 8 was read: a failed load does not
        // apply it.
        EXPECT_EQ(s.cloud_api_key, "kept") << c.name;
    }
    // A length that runs past the end is a cut file, not a huge read.
    BackendSettings s = kDefaults;
    std::string key;
    // 0xFF 0xFFFF and then 0x7FFFFFFF as the length: only the four integers complete.
    EXPECT_EQ(decode_backend_settings(le32(0) + le32(0) + le32(0) + le32(0) + "\xFF\xFF\xFF\xFF\xFF\xFF\x7F", s, key),
              4);
}

TEST(BackendSettingsFile, Utf16StringFieldReads) {
    // "本地" and "AB" as UTF-16 strings: marker 0xFF 0xFFFE, a length in units, the units.
    std::string wide = std::string("\xFF\xFE\xFF\x02", 4) + "\x2C\x67\x30\x57";
    // The unit count uses the same escalating form: 0xFF, then 0x012C, gives 300 units.
    std::string wide_long = std::string("\xFF\xFE\xFF\xFF\x2C\x01", 6);
    for (int i = 0; i < 300; ++i) wide_long += std::string("A\x00", 2);
    std::string bytes = le32(0) + le32(0) + le32(1) + le32(1) + short_string("u") + wide + short_string("c") +
                        short_string("") + wide_long + short_string("") + short_string("");
    BackendSettings s = kDefaults;
    std::string key;
    // Every field completes; the wide strings fill local_model and cloud_model, converted to GBK.
    EXPECT_EQ(decode_backend_settings(bytes, s, key), kBackendFieldCount);
    EXPECT_EQ(s.local_model, gbk("本地"));
    EXPECT_EQ(s.cloud_model, std::string(300, 'A'));
}

TEST(BackendSettingsFile, FailedSaveLeavesTheOldFile) {
    TempFolder dir;
    std::string path = dir.file("localuser.data");
    test::write_file(path, hand_written_file());
    // The file-size limit is set in a child process, so the test process keeps its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 20 bytes is less than the defaults encode to; their first URL alone takes 23 bytes with
        // its length.
        rlimit limit{20, 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        BackendSettings s = kDefaults;
        ::_exit(save_backend_settings(path, s, kDefaultCredentialKey) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Exit status 0 meant the save reported failure; the old bytes must survive it whole.
    EXPECT_EQ(test::read_file(path), hand_written_file());
}

}  // namespace
}  // namespace qm::test
