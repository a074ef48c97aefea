#include "store/answer_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "markdown/markdown.h"
#include "platform/atomic_file.h"
#include "platform/view_cache.h"
#include "store/msg_statements.h"
#include "util/encoding.h"
#include "util/md5.h"

namespace qm {
namespace {

// Answers hold the user's conversations: readable by the user only.
constexpr mode_t kAnswerFileMode = 0600;
// A copy the user exports goes where they chose, with ordinary permissions.
constexpr mode_t kExportFileMode = 0644;
constexpr std::size_t kProposedNameBytes = 32;

// Shows the wait cursor for one scope.
class BusyScope {
public:
    explicit BusyScope(DesktopActions& d) : d_(d) { d_.set_busy(true); }
    ~BusyScope() { d_.set_busy(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    DesktopActions& d_;
};

std::string digest_path(const std::string& dir, std::string_view digest, const char* extension) {
    if (!is_answer_digest(digest)) return {};
    std::string path = dir;
    path.append("/").append(digest).append(extension);
    return path;
}

const char* const kAnswerMissing = "找不到这条记录的回答文件，它可能已被删除。";
const char* const kNoProgram = "没有找到可以打开该文件的程序。";
const char* const kNoCopy = "无法在缓存文件夹中生成用于查看的副本。";

// Writes the copy of one view into the view cache and hands it to the
// desktop. Returns the failure to tell the user (UTF-8), or null.
const char* open_view_copy(const std::string& answer_path, std::string_view digest, int kind, DesktopActions& desktop) {
    std::string answer;
    if (!read_whole_file(answer_path, answer)) return kAnswerMissing;
    const std::string dir = view_cache_dir();
    if (!prepare_private_dir(dir)) return kNoCopy;
    const char* extension = kind == ViewTxt ? ".txt" : kind == ViewMarkdown ? ".md" : ".html";
    const std::string copy = digest_path(dir, digest, extension);
    const std::string bytes =
        kind == ViewTxt || kind == ViewMarkdown ? answer_text_for_export(answer) : render_answer_html(answer);
    if (!write_file_atomically(copy, bytes, kAnswerFileMode)) return kNoCopy;
    const bool started = kind == ViewTxt ? desktop.open_in_text_editor(copy) : desktop.open_file(copy);
    return started ? nullptr : kNoProgram;
}

}  // namespace

bool is_answer_digest(std::string_view digest) {
    if (digest.size() != 32) return false;
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string answer_file_path(const std::string& message_dir, std::string_view digest) {
    return digest_path(message_dir, digest, ".md");
}

void sanitize_file_name(std::string& text) {
    static constexpr std::string_view kReserved = "/:*?\"<>|\\";
    for (char& c : text) {
        if (kReserved.find(c) != std::string_view::npos) c = '_';
    }
}

std::string render_answer_html(std::string_view markdown) {
    // cmark reads UTF-8: a GBK trail byte can be '\\', '`', '[', ']' or '_'
    // and would be taken as Markdown syntax. So the answer is rendered as
    // UTF-8, and the page stays UTF-8 and declares it, as browsers on Linux
    // expect. The rendering is the transcript's (tables and strikethrough
    // included) with cmark's safe default: raw HTML is omitted and
    // javascript:/data: links are removed.
    std::string html;
    if (!markdown::render_html(ansi_to_utf8(markdown), html)) return {};
    std::string page = "<meta charset=\"utf-8\">\n";
    page += kAnswerPagePolicyMeta;
    page += html;
    return page;
}

std::string answer_text_for_export(std::string_view answer) {
    // GBK trail bytes are never CR or LF, so line ends can be found in either
    // encoding; they are turned into LF after the conversion.
    const std::string utf8 = ansi_to_utf8(answer);
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        text += utf8[i];
    }
    return text;
}

bool store_exchange_at(const AnswerArchive& archive, int save_msg, std::string_view user_msg,
                       std::string_view system_msg, std::string_view answer, const TokenCounts& counts, std::time_t now,
                       StoreFailure* failure) {
    StoreFailure ignored;
    StoreFailure& failed = failure ? *failure : ignored;
    failed = {};
    if (save_msg == 0 || answer.empty()) return false;
    std::string digest = md5_hex(answer);
    std::string path = answer_file_path(archive.message_dir, digest);
    // Equal answers share one file, written once. Written whole and renamed
    // into place, so a failed write never leaves a cut answer under its name.
    bool wrote_file = false;
    if (!is_regular_file(path)) {
        if (!write_file_atomically(path, answer, kAnswerFileMode)) {
            failed = {StoreFailure::AnswerFile, errno};
            return false;
        }
        wrote_file = true;
    }
    failed = {StoreFailure::Row, 0};
    bool inserted = false;
    if (archive.database) {
        PooledConnection connection(archive.database);
        if (connection) {
            inserted = connection->execute(
                insert_exchange_statement(user_msg, system_msg, digest, static_cast<std::int64_t>(now), counts));
            if (!inserted) failed.error = connection->last_error;
        }
    }
    if (inserted) {
        failed = {};
        return true;
    }
    // No file without its row; one that was there before belongs to earlier rows.
    if (wrote_file) ::unlink(path.c_str());
    return false;
}

bool store_exchange(const AnswerArchive& archive, int save_msg, std::string_view user_msg, std::string_view system_msg,
                    std::string_view answer, const TokenCounts& counts, StoreFailure* failure) {
    return store_exchange_at(archive, save_msg, user_msg, system_msg, answer, counts, std::time(nullptr), failure);
}

bool show_answer(const std::string& message_dir, const HistoryRow& row, int kind, DesktopActions& desktop) {
    const std::string path = answer_file_path(message_dir, row.assistant_msg_hashid);
    if (path.empty()) return false;
    const char* failure = nullptr;
    {
        BusyScope busy(desktop);
        failure = open_view_copy(path, row.assistant_msg_hashid, kind, desktop);
    }
    if (failure) desktop.show_notice(gbk(failure));
    return failure == nullptr;
}

std::string proposed_answer_file_name(std::string_view stored_user_msg) {
    std::string name = utf8_to_ansi(stored_user_msg.substr(0, kProposedNameBytes));
    sanitize_file_name(name);
    return name;
}

bool save_answer_as(const std::string& message_dir, const HistoryRow& row, DesktopActions& desktop) {
    const std::string source = answer_file_path(message_dir, row.assistant_msg_hashid);
    if (source.empty()) return false;
    // Asked before the dialog, so the user does not pick a place for nothing.
    if (!is_regular_file(source)) {
        desktop.show_notice(gbk(kAnswerMissing));
        return false;
    }
    std::string chosen;
    if (!desktop.ask_save_path(proposed_answer_file_name(row.user_msg), chosen) || chosen.empty()) return false;
    if (is_regular_file(chosen) && !desktop.ask_yes_no(gbk("文件已经存在，是否覆盖？"), gbk("提示"))) return false;
    // The answer is read before anything is replaced, so a missing answer
    // file leaves the user's existing file as it was.
    std::string bytes;
    if (!read_whole_file(source, bytes)) {
        desktop.show_notice(gbk(kAnswerMissing));
        return false;
    }
    if (!write_file_atomically(chosen, answer_text_for_export(bytes), kExportFileMode)) {
        desktop.show_notice(gbk("文件保存失败，请检查所选位置是否可以写入。"));
        return false;
    }
    return true;
}

}  // namespace qm
