/*
 * Tests SettingsStore against a temporary program folder. Start-up creates the message folders and
 * both databases, reads Quillmate.ini and localuser.data into public fields with defaults and
 * clamping, and the save methods write the fields back. The fixture captures stdout and stderr,
 * and TearDown checks that neither test key appears there or in any file of the folder, so every
 * test also checks that keys are stored only in protected form. Most tests start a store, change
 * fields and save, then start a fresh store on the same folder to see what survived. The damage
 * tests build broken files or folders by hand and check the defaults and that those files are
 * kept.
 */
#include "app/settings_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <cstdio>

#include "app/credential_protection.h"
#include "app/startup_messages.h"
#include "net/tls.h"
#include "platform/ini_file.h"
#include "search/search_prompt.h"
#include "store/msg_statements.h"
#include "tests/platform/temp_folder.h"
#include "util/encoding.h"
#include "util/md5.h"

namespace qm::test {
namespace {

using test::TempFolder;

class RecordingMessages : public StartupMessages {
public:
    // Collects every start-up message so tests can count them and compare their text.
    void show_message(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// Keys used by the tests; no file of the program may ever hold them in plain text.
const std::string kCloudKey = "sk-CLOUD-plain-4c1f2e";
const std::string kSearchKey = "sk-SEARCH-plain-9b7d10";

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        // The captured output is written back before checking it, so failure reports stay visible.
        std::fputs(output.c_str(), stdout);  // failure reports stay visible
        EXPECT_EQ(output.find(kCloudKey), std::string::npos);
        EXPECT_EQ(output.find(kSearchKey), std::string::npos);
        // No file under the program folder may hold either key in plain text after any test.
        EXPECT_EQ(test::files_containing(dir.path(), kCloudKey), "");
        EXPECT_EQ(test::files_containing(dir.path(), kSearchKey), "");
    }
    std::unique_ptr<SettingsStore> start() {
        auto s = std::make_unique<SettingsStore>(dir.path());
        s->startup(messages);
        return s;
    }
    std::string ini_value(const char* section, const char* key) {
        std::string v;
        EXPECT_TRUE(ini_read_value(dir.file("Quillmate.ini"), section, key, v)) << section << "/" << key;
        return v;
    }

    TempFolder dir;
    RecordingMessages messages;
};

TEST_F(SettingsStoreTest, FirstRunInAnEmptyFolder) {
    auto s = start();
    for (const char* sub : {"message", "message/deepseek", "message/local", "prompt"}) {
        EXPECT_TRUE(std::filesystem::is_directory(dir.file(sub))) << sub;
    }
    // Start-up alone writes no settings file; the files appear only on a save.
    EXPECT_FALSE(test::exists(dir.file("Quillmate.ini")));
    EXPECT_FALSE(test::exists(dir.file("localuser.data")));
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(s->ini_path, dir.file("Quillmate.ini"));
    EXPECT_EQ(s->save_msg, 0);
    EXPECT_EQ(s->use_local_backend, 1);
    EXPECT_EQ(s->local_base_url, "http://127.0.0.1:11434");
    EXPECT_EQ(s->local_model, "deepseek-r1:7b");
    EXPECT_EQ(s->cloud_model, "deepseek-chat");
    EXPECT_EQ(s->cloud_base_url.rfind("https://", 0), 0u);
    EXPECT_EQ(s->search_base_url.rfind("https://", 0), 0u);
    EXPECT_EQ(s->cloud_api_key, "");
    EXPECT_EQ(s->stream, 1);
    EXPECT_EQ(s->max_tokens, 4096);
    EXPECT_EQ(s->max_context_tokens, 32768u);
    EXPECT_EQ(s->temperature, 1.0);
    EXPECT_EQ(s->top_p, 1.0);
    EXPECT_EQ(s->presence_penalty, 0.0);
    EXPECT_EQ(s->ret_count, 10);
    EXPECT_EQ(s->summary, 1);
    EXPECT_EQ(s->tls_verify, 1);
    EXPECT_EQ(s->token_totals.prompt_tokens, 0u);
    EXPECT_EQ(s->web_search_prompt, default_search_prompt());
    EXPECT_EQ(s->web_search_prompt.size(), 1217u);
    // With use_local_backend at its default of 1, the current database and message folder are the
    // local ones.
    EXPECT_EQ(&s->current_database(), &s->local_db);
    EXPECT_EQ(s->current_message_dir(), dir.file("message/local"));
    EXPECT_TRUE(test::exists(dir.file("message/deepseek/message.db")));
    EXPECT_TRUE(test::exists(dir.file("message/local/message.db")));
}

TEST_F(SettingsStoreTest, IniValuesAreReadAsTheProgramWroteThem) {
    // Hand-written CRLF INI with out-of-range, non-numeric and trailing-garbage values, plus a
    // 300-character value, to pin how each read treats them.
    test::write_file(
        dir.file("Quillmate.ini"),
        "[api parameter]\r\nmax_context_tokens = 100\r\ntemperature=abc\r\nmax_tokens=99999999999\r\n"
        "top_p=  0.5xyz\r\n[setting]\r\nsave_msg=1\r\ntls_verify=0\r\n[bocha search]\r\nret_count=20\r\nsummary=0\r\n"
        "long=" +
            std::string(300, 'v') + "\r\n");
    auto s = start();
    // A max_context_tokens of 100 reads as 8192, not 100.
    EXPECT_EQ(s->max_context_tokens, 8192u);
    // "abc" gives 0.0, "  0.5xyz" gives 0.5: leading blanks are skipped and reading stops at the
    // first character that is not part of the number. A max_tokens beyond int range is held at
    // 2147483647.
    EXPECT_EQ(s->temperature, 0.0);
    EXPECT_EQ(s->top_p, 0.5);
    EXPECT_EQ(s->max_tokens, 2147483647);
    EXPECT_EQ(s->save_msg, 1);
    EXPECT_EQ(s->tls_verify, 0);
    // tls_verify=0 also turns off the process-wide TLS check, so it is switched back on at once to
    // keep later tests verifying.
    EXPECT_FALSE(qm::tls_verify());
    set_tls_verify(true);
    EXPECT_EQ(s->ret_count, 20);
    EXPECT_EQ(s->summary, 0);
    // Values longer than 259 characters come back cut to 259, and so does a default passed in.
    EXPECT_EQ(s->read_setting("bocha search", "long", ""), std::string(259, 'v'));
    EXPECT_EQ(s->read_setting("bocha search", "missing", std::string(300, 'd')), std::string(259, 'd'));

    // "-1" reads back as 4294967295, the 32-bit unsigned wrap, not as an error.
    ASSERT_TRUE(s->write_setting("api parameter", "max_context_tokens", "-1"));
    EXPECT_EQ(start()->max_context_tokens, 4294967295u);
}

TEST_F(SettingsStoreTest, WordWrapIsOnUnlessTheIniTurnsItOff) {
    EXPECT_EQ(start()->word_wrap, 1);
    // The section and key differ in case from the lowercase names used elsewhere, and blanks
    // surround '='; the value is still found and turns word wrap off.
    test::write_file(dir.file("Quillmate.ini"), "[Setting]\r\nWord_Wrap = 0\r\n");
    EXPECT_EQ(start()->word_wrap, 0);
}

TEST_F(SettingsStoreTest, SavesRoundTripAndKeepUnrelatedLines) {
    const std::string hand_edited = "; my notes\n[other program]\nkey=value\n[api parameter]\n# tuned by hand\n";
    test::write_file(dir.file("Quillmate.ini"), hand_edited);
    {
        auto s = start();
        s->temperature = 0.7;
        s->top_p = 0.95;
        s->presence_penalty = -1.5;
        s->max_tokens = 8000;
        ASSERT_TRUE(s->save_api_parameters());
        // 5000000000 needs more than 32 bits and 18446744073709551615 is the largest 64-bit value,
        // so the totals must be stored and read as full 64-bit numbers.
        s->token_totals.prompt_tokens = 5000000000ull;
        s->token_totals.completion_reasoning_tokens = 18446744073709551615ull;
        ASSERT_TRUE(s->save_token_totals());
        s->save_msg = 1;
        ASSERT_TRUE(s->save_save_msg());
    }
    // Doubles are written with two decimals: 0.7 as "0.70", -1.5 as "-1.50".
    EXPECT_EQ(ini_value("api parameter", "temperature"), "0.70");
    EXPECT_EQ(ini_value("api parameter", "presence_penalty"), "-1.50");
    EXPECT_EQ(ini_value("token usage", "prompt_tokens"), "5000000000");
    EXPECT_EQ(ini_value("setting", "save_msg"), "1");
    std::string v;
    // save_api_parameters writes no max_context_tokens line.
    EXPECT_FALSE(ini_read_value(dir.file("Quillmate.ini"), "api parameter", "max_context_tokens", v));
    std::string text = test::read_file(dir.file("Quillmate.ini"));
    // Lines the program does not own stay where they were. New keys go straight below their
    // section header, ahead of the hand-written comment, with top_p as the last one written.
    EXPECT_EQ(text.rfind("; my notes\n[other program]\nkey=value\n[api parameter]\n", 0), 0u) << text;
    EXPECT_NE(text.find("top_p=0.95\n# tuned by hand\n"), std::string::npos) << text;

    auto s = start();
    EXPECT_EQ(s->temperature, 0.7);
    EXPECT_EQ(s->max_tokens, 8000);
    EXPECT_EQ(s->token_totals.prompt_tokens, 5000000000ull);
    EXPECT_EQ(s->token_totals.completion_reasoning_tokens, 18446744073709551615ull);
    EXPECT_EQ(s->save_msg, 1);
}

TEST_F(SettingsStoreTest, ApiKeysAreStoredProtectedAndReadBack) {
    {
        auto s = start();
        EXPECT_FALSE(test::exists(dir.file("Quillmate.ini")));
        s->search_api_key = kSearchKey;
        s->search_base_url = "https://search.example";
        s->ret_count = 50;
        // summary=7 is saved as "1", so any nonzero value is stored as on.
        s->summary = 7;
        ASSERT_TRUE(s->save_search_settings());
        // The INI file is created by this save with mode 0600 because it holds a protected key.
        EXPECT_EQ(test::file_mode(dir.file("Quillmate.ini")), 0600u);
        s->cloud_api_key = kCloudKey;
        s->use_local_backend = 0;
        s->cloud_model = "deepseek-reasoner";
        ASSERT_TRUE(s->save_backend_settings());
    }
    EXPECT_EQ(ini_value("bocha search", "api_key"), protect_text(kSearchKey, ProtectKey));
    EXPECT_EQ(ini_value("bocha search", "summary"), "1");
    auto s = start();
    EXPECT_EQ(s->search_api_key, kSearchKey);
    EXPECT_EQ(s->search_base_url, "https://search.example");
    EXPECT_EQ(s->ret_count, 50);
    EXPECT_EQ(s->cloud_api_key, kCloudKey);
    EXPECT_EQ(s->use_local_backend, 0);
    EXPECT_EQ(s->cloud_model, "deepseek-reasoner");
    // Reading use_local_backend=0 back selects the cloud database.
    EXPECT_EQ(&s->current_database(), &s->cloud_db);

    // A cleared key is saved as an empty value, not as the protected form of an empty string.
    s->search_api_key.clear();
    ASSERT_TRUE(s->save_search_settings());
    EXPECT_EQ(ini_value("bocha search", "api_key"), "");
}

// Both settings files hold a protected key: whatever mode an older file had,
// each is private after every save.
TEST_F(SettingsStoreTest, SettingsFilesArePrivateAfterEverySave) {
    // umask 0 makes sure a 0600 mode comes from the save itself, not from a umask masking 0644.
    const mode_t old_mask = ::umask(0);
    test::write_file(dir.file("Quillmate.ini"), "[setting]\nsave_msg=1\n");
    test::write_file(dir.file("localuser.data"), "");
    auto s = start();
    const struct {
        const char* name;
        const char* file;
        bool (*save)(SettingsStore&);
    } saves[] = {
        {"search settings", "Quillmate.ini", [](SettingsStore& st) { return st.save_search_settings(); }},
        {"api parameters", "Quillmate.ini", [](SettingsStore& st) { return st.save_api_parameters(); }},
        {"token totals", "Quillmate.ini", [](SettingsStore& st) { return st.save_token_totals(); }},
        {"save_msg", "Quillmate.ini", [](SettingsStore& st) { return st.save_save_msg(); }},
        {"backend settings", "localuser.data", [](SettingsStore& st) { return st.save_backend_settings(); }},
    };
    for (const auto& c : saves) {
        // Each file is opened up to 0644 before its save, so every save must set 0600 again, not
        // only the first one.
        ASSERT_EQ(::chmod(dir.file(c.file).c_str(), 0644), 0) << c.name;
        s->search_api_key = kSearchKey;
        s->cloud_api_key = kCloudKey;
        ASSERT_TRUE(c.save(*s)) << c.name;
        EXPECT_EQ(test::file_mode(dir.file(c.file)), 0600u) << c.name;
    }
    // The save_msg line written by hand is still there after all five saves.
    EXPECT_EQ(ini_value("setting", "save_msg"), "1");
    // The message databases are private as well.
    for (const char* db : {"message/deepseek/message.db", "message/local/message.db"})
        EXPECT_EQ(test::file_mode(dir.file(db)), 0600u) << db;
    ::umask(old_mask);
}

// The protected form is longer than the key; a long key must still come back whole.
TEST_F(SettingsStoreTest, LongSearchKeySurvivesSaveAndRestart) {
    const std::string long_key = "sk-" + std::string(250, 'k');
    {
        auto s = start();
        s->search_api_key = long_key;
        ASSERT_TRUE(s->save_search_settings());
    }
    // The protected form is longer than kMaxSettingLength, so the key can only come back whole if
    // the api_key read is not cut to that length.
    ASSERT_GT(ini_value("bocha search", "api_key").size(), kMaxSettingLength);
    EXPECT_EQ(start()->search_api_key, long_key);
}

TEST_F(SettingsStoreTest, CredentialKeySettingChangesTheKeyMaterial) {
    // credential_key replaces the default key text, and protect_text with that text gives exactly
    // the stored form.
    test::write_file(dir.file("Quillmate.ini"), "[setting]\ncredential_key=my own secret text\n");
    {
        auto s = start();
        EXPECT_EQ(s->credential_key, "my own secret text");
        s->search_api_key = kSearchKey;
        ASSERT_TRUE(s->save_search_settings());
    }
    EXPECT_EQ(ini_value("bocha search", "api_key"), protect_text(kSearchKey, ProtectKey, "my own secret text"));
    EXPECT_EQ(start()->search_api_key, kSearchKey);
}

TEST_F(SettingsStoreTest, PromptFileGivesThePromptUpToItsFirstNul) {
    std::filesystem::create_directories(dir.file("prompt"));
    struct Case {
        std::string file;
        std::string prompt;
    };
    // An empty file gives an empty prompt, not the default. GBK bytes and CRLF pass through
    // unchanged, and a NUL ends the prompt.
    const Case cases[] = {
        {.file = "", .prompt = ""},
        {.file = gbk("你是助手\r\n第二行"), .prompt = gbk("你是助手\r\n第二行")},
        {.file = std::string("before\0after", 12), .prompt = "before"},
    };
    for (const Case& c : cases) {
        test::write_file(dir.file("prompt/WebSystemPrompt.txt"), c.file);
        EXPECT_EQ(start()->web_search_prompt, c.prompt);
    }
}

TEST_F(SettingsStoreTest, EachDatabaseThatFailsToOpenIsReportedOnce) {
    std::filesystem::create_directories(dir.file("message"));
    // A regular file where the cloud message folder should be stops only that database. Exactly
    // one message is shown, cloud_db gives no connection, and the local database still opens.
    test::write_file(dir.file("message/deepseek"), "a file where the folder should be");
    auto s = start();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0], gbk("无法创建sqlite数据库！"));
    EXPECT_EQ(s->cloud_db.acquire(), nullptr);
    PooledConnection local(&s->local_db);
    EXPECT_TRUE(local);
}

TEST_F(SettingsStoreTest, ExchangesGoToTheArchiveOfTheSelectedBackend) {
    auto s = start();
    s->save_msg = 1;
    s->use_local_backend = 0;
    // store_exchange uses the backend selected at the time of the call, so each exchange lands
    // only in that backend's archive.
    s->store_exchange("cloud question", "", "cloud answer", {});
    s->use_local_backend = 1;
    s->store_exchange("local question", "", "local answer", {});
    for (int local : {0, 1}) {
        s->use_local_backend = local;
        PooledConnection c(&s->current_database());
        ASSERT_TRUE(c);
        std::vector<std::string> questions;
        // Column 1 of each row is the question text. The answer file is named by the MD5 hex of
        // the answer under the current message folder.
        c->query(all_rows_page_statement(0, 50), [&questions](int, char** v, char**) { questions.emplace_back(v[1]); });
        EXPECT_EQ(questions, std::vector<std::string>{local ? "local question" : "cloud question"});
        EXPECT_TRUE(
            test::exists(answer_file_path(s->current_message_dir(), md5_hex(local ? "local answer" : "cloud answer"))));
    }
}

// Damaged or unusable files at start-up: defaults (or the start-up message for
// a database), no crash, and the user's file is never replaced by defaults
// only because it could not be read.
TEST_F(SettingsStoreTest, DamagedFilesGiveDefaultsAndAreNotOverwritten) {
    // Binary bytes with NUL bytes ahead of and inside a section that would set temperature; the
    // test expects that setting not to be read, and temperature stays 1.0.
    static const char kBinaryStart[] =
        "\x7F"
        "ELF\x02\x01\x01\x00\xFF\xFE[api parameter]\x00temperature=0.3";
    const std::string binary = std::string(kBinaryStart, sizeof kBinaryStart - 1) + std::string(300, '\xFF');
    struct Case {
        const char* name;
        const char* file;              // relative to the program folder
        std::string bytes;             // written there; empty: made a directory
        bool pipe = false;             // a named pipe instead of a directory
        std::size_t messages = 0;      // start-up messages expected
        bool save_fails = false;       // the save that would replace `file` must refuse
        bool backend_defaults = true;  // false: the garbage decodes into some fields
    };
    // A case with empty bytes is made into a directory, or into a named pipe when pipe is set.
    // Only the damaged database case expects a start-up message.
    const Case cases[] = {
        {.name = "garbage localuser.data", .file = "localuser.data", .bytes = binary, .backend_defaults = false},
        {.name = "binary INI", .file = "Quillmate.ini", .bytes = binary},
        {.name = "INI is a directory", .file = "Quillmate.ini", .bytes = "", .save_fails = true},
        {.name = "localuser.data is a directory", .file = "localuser.data", .bytes = "", .save_fails = true},
        {.name = "INI is a named pipe", .file = "Quillmate.ini", .bytes = "", .pipe = true, .save_fails = true},
        {.name = "localuser.data is a named pipe",
         .file = "localuser.data",
         .bytes = "",
         .pipe = true,
         .save_fails = true},
        {.name = "message.db is no database",
         .file = "message/local/message.db",
         .bytes = "just text, no sqlite\n",
         .messages = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder program;
        std::filesystem::create_directories(program.file("message/local"));
        const std::string path = program.file(c.file);
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (c.bytes.empty()) {
            std::filesystem::create_directory(path);
        } else {
            test::write_file(path, c.bytes);
        }
        RecordingMessages shown;
        SettingsStore s(program.path());
        s.startup(shown);
        EXPECT_EQ(shown.shown.size(), c.messages);
        EXPECT_EQ(s.temperature, 1.0);
        EXPECT_EQ(s.max_context_tokens, 32768u);
        // Garbage localuser.data can decode into some fields, so the local fields are checked only
        // for the other cases. The cloud URL, model and key must still be defaults.
        if (c.backend_defaults) {
            EXPECT_EQ(s.local_base_url, kDefaultLocalBaseUrl);
            EXPECT_EQ(s.use_local_backend, 1);
        }
        EXPECT_EQ(s.cloud_base_url, kDefaultCloudBaseUrl);
        EXPECT_EQ(s.cloud_model, kDefaultCloudModel);
        EXPECT_EQ(s.cloud_api_key, "");
        const auto kept_kind = c.pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::directory;
        if (c.bytes.empty()) {
            // symlink_status checks the kind of the path itself, showing that start-up neither
            // replaced nor removed the directory or pipe.
            EXPECT_EQ(std::filesystem::symlink_status(path).type(), kept_kind);
        } else {
            EXPECT_EQ(test::read_file(path), c.bytes);
        }
        // A save aimed at the damaged file either keeps its bytes (INI lines it
        // does not own survive) or refuses when the file could not be read.
        s.temperature = 0.5;
        s.cloud_model = "changed";
        // Both saves run in every case, but only the one aimed at the damaged file is judged. A
        // directory or pipe must make it refuse and stay in place. An unreadable INI must save
        // while its old bytes lead the new file.
        const bool ini_saved = s.save_api_parameters();
        const bool data_saved = s.save_backend_settings();
        const bool damaged_saved = std::string(c.file) == "Quillmate.ini" ? ini_saved : data_saved;
        if (c.save_fails) {
            EXPECT_FALSE(damaged_saved);
            EXPECT_EQ(std::filesystem::symlink_status(path).type(), kept_kind);
        } else if (std::string(c.file) == "Quillmate.ini") {
            EXPECT_TRUE(ini_saved);
            EXPECT_EQ(test::read_file(path).rfind(c.bytes, 0), 0u) << "the old bytes must lead the saved file";
        }
    }
}

// A program folder where nothing can be created: both databases are reported,
// every setting keeps its default and every save reports failure.
TEST_F(SettingsStoreTest, UnusableProgramFolderReportsAndKeepsDefaults) {
    // A regular file is used as the parent folder, so nothing below it can be created.
    test::write_file(dir.file("not-a-folder"), "x");
    RecordingMessages shown;
    SettingsStore s(dir.file("not-a-folder/program"));
    // startup returns false and shows the database message twice, once for each database.
    EXPECT_FALSE(s.startup(shown));
    EXPECT_EQ(shown.shown, std::vector<std::string>(2, database_open_failed_message()));
    EXPECT_EQ(s.max_tokens, 4096);
    EXPECT_EQ(s.use_local_backend, 1);
    EXPECT_EQ(s.web_search_prompt, default_search_prompt());
    EXPECT_FALSE(s.save_api_parameters());
    EXPECT_FALSE(s.save_backend_settings());
    s.save_msg = 1;
    // store_exchange with save_msg on and no database must not crash or touch the file standing in
    // the way.
    s.store_exchange("q", "", "a", {});
    EXPECT_EQ(test::read_file(dir.file("not-a-folder")), "x");
}

TEST_F(SettingsStoreTest, FailedSettingsSaveLeavesTheOldFile) {
    // The file is longer than the 24-byte size limit set in the child, so rewriting it cannot
    // succeed.
    test::write_file(dir.file("Quillmate.ini"), "[api parameter]\ntemperature=0.30\n; padding padding padding\n");
    const std::string before = test::read_file(dir.file("Quillmate.ini"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{24, 24};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        SettingsStore s(dir.path());
        s.temperature = 0.9;
        ::_exit(s.save_api_parameters() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The old file must be left byte for byte, so a save that could not write in full must not
    // have cut it short.
    EXPECT_EQ(test::read_file(dir.file("Quillmate.ini")), before);
}

}  // namespace
}  // namespace qm::test
