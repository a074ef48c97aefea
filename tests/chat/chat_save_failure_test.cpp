// A disk that fills up never passes silently. The program's folder lies on a
// small file system of the test's own (a tmpfs mounted in a private mount
// namespace, so nothing outside the test sees it); after a first exchange is
// stored the disk is filled, and the next exchanges must tell the user what
// was not saved and why, keep the transcript and the context, leave no row
// without its file and no file without its row, and leave the earlier row and
// file as they were. Once space is free again, storing works as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/settings_store.h"
#include "app/startup_messages.h"
#include "chat/chat_session.h"
#include "chat/chat_texts.h"
#include "platform/ini_file.h"
#include "recording_window.h"
#include "stand_in_server.h"
#include "store/message_database.h"
#include "store/save_failure.h"
#include "util/encoding.h"
#include "util/md5.h"

namespace qm::test {
namespace {

struct NoMessages : StartupMessages {
    void show_message(const std::string&) override {}
};

bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// Mounts a tmpfs of `size` at `folder`, seen by this process only. Root gets
// a mount namespace of its own; anyone else a user namespace too. Empty on
// success, otherwise why it could not be done.
std::string mount_small_disk(const std::string& folder, const char* size) {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no private mount namespace: ") + std::strerror(errno);
        const std::string uid_map = std::to_string(uid) + " " + std::to_string(uid) + " 1";
        const std::string gid_map = std::to_string(gid) + " " + std::to_string(gid) + " 1";
        if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", uid_map) ||
            !write_text("/proc/self/gid_map", gid_map))
            return "no identity map in the user namespace";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    const std::string options = std::string("size=") + size + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("no tmpfs: ") + std::strerror(errno);
    return {};
}

// Writes into `path` until the file system has no block left.
void fill_disk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(65536, 'f');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == ssize_t(size)) {
        }
    }
    ::close(fd);
    ASSERT_EQ(::access(path.c_str(), F_OK), 0);
}

std::string reply(const char* content, int prompt_tokens) {
    return "{\"content\":[\"" + std::string(content) +
           "\"],\"usage\":{\"prompt_tokens\":" + std::to_string(prompt_tokens) +
           ",\"completion_tokens\":1,\"prompt_cache_hit_tokens\":0," + "\"prompt_cache_miss_tokens\":0}}";
}

class ChatSaveFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("save-failure");
        ASSERT_FALSE(dir_.empty());
        disk_ = dir_ + "/disk";
        ASSERT_EQ(::mkdir(disk_.c_str(), 0700), 0);
        const std::string why = mount_small_disk(disk_, "1m");
        if (!why.empty()) GTEST_SKIP() << "a small file system of the test's own is needed: " << why;
        mounted_ = true;
    }
    void TearDown() override {
        end_session(window_, session_);
        store_.reset();
        if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
        remove_tree(dir_);
    }

    void ask(const std::string& question) {
        const int before = window_.done_count;
        window_.question_box = question;
        session_->start_exchange();
        ASSERT_TRUE(session_->running());
        ASSERT_TRUE(window_.pump_until_done(before + 1));
    }
    std::int64_t rows() {
        PooledConnection c(&store_->cloud_db);
        return c ? c->query_count({"SELECT count(*) FROM msg_info", {}}) : -1;
    }
    std::string answer_path(const std::string& answer) {
        return store_->cloud_message_dir + "/" + md5_hex(answer) + ".md";
    }
    std::string stored_prompt_tokens() {
        std::string v;
        ini_read_value(store_->ini_path, "token usage", "prompt_tokens", v);
        return v;
    }
    // Every file in the answer folder; a temporary file left behind would show here.
    std::string answer_folder() {
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(store_->cloud_message_dir))
            names += e.path().filename().string() + " ";
        return names;
    }

    std::string dir_, disk_;
    bool mounted_ = false;
    std::unique_ptr<SettingsStore> store_;
    RecordingWindow window_;
    std::unique_ptr<ChatSession> session_;
};

TEST_F(ChatSaveFailureTest, FullDiskIsToldAndLeavesNoHalfStoredExchange) {
    StandInServer cloud(
        "fake_cloud.py", dir_,
        {"--scenario-json", "{\"replies\":[" + reply("first answer", 10) + "," + reply("second answer", 20) + "," +
                                reply("first answer", 30) + "," + reply("fourth answer", 40) + "]}"});
    ASSERT_GT(cloud.port(), 0);
    store_ = std::make_unique<SettingsStore>(disk_);
    NoMessages startup_messages;
    ASSERT_TRUE(store_->startup(startup_messages));
    store_->use_local_backend = 0;
    store_->cloud_base_url = cloud.base_url();
    store_->cloud_api_key = "sk-test";
    store_->save_msg = 1;
    session_ = std::make_unique<ChatSession>(*store_, window_);
    window_.session = session_.get();

    ask("one");
    ASSERT_TRUE(window_.messages.empty());
    ASSERT_EQ(rows(), 1);
    ASSERT_EQ(read_file(answer_path("first answer")), "first answer");
    ASSERT_EQ(stored_prompt_tokens(), "10");
    const std::string folder_before = answer_folder();

    fill_disk(disk_ + "/filler");

    // A new answer: its file cannot be written, so no row either; the token
    // totals cannot be written; the user is told both, with the reason.
    ask("two");
    ASSERT_EQ(window_.messages.size(), 1u);
    EXPECT_EQ(window_.messages[0].second, MessageIcon::Warning);
    EXPECT_EQ(window_.messages[0].first, token_totals_not_saved_message(gbk("磁盘空间不足")) + "\r\n" +
                                             answer_not_saved_message(gbk("磁盘空间不足")));
    EXPECT_NE(window_.transcript.find("second answer"), std::string::npos);
    EXPECT_EQ(window_.status.rfind(gbk("回答结束"), 0), 0u) << window_.status;
    EXPECT_EQ(session_->cloud_history().size(), 2u);
    EXPECT_EQ(store_->token_totals.prompt_tokens, 30u);  // kept for the run
    EXPECT_EQ(stored_prompt_tokens(), "10");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(answer_folder(), folder_before);

    // An answer equal to the stored one: its file exists, the row cannot be
    // written; the earlier file stays as it was.
    ask("three");
    ASSERT_EQ(window_.messages.size(), 2u);
    EXPECT_NE(window_.messages[1].first.find(answer_not_saved_message(gbk("磁盘空间不足"))), std::string::npos)
        << window_.messages[1].first;
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(read_file(answer_path("first answer")), "first answer");
    EXPECT_EQ(answer_folder(), folder_before);
    EXPECT_EQ(session_->cloud_history().size(), 3u);

    // Space again: the next exchange is stored whole, totals included.
    ASSERT_EQ(::unlink((disk_ + "/filler").c_str()), 0);
    ask("four");
    EXPECT_EQ(window_.messages.size(), 2u);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(read_file(answer_path("fourth answer")), "fourth answer");
    EXPECT_EQ(stored_prompt_tokens(), "100");
}

}  // namespace
}  // namespace qm::test
