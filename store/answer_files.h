#pragma once
// The answer of every kept exchange lives in "<message dir>/<digest>.md", the
// digest being the MD5 of the answer's GBK bytes; the database row holds the
// digest. This stores an exchange, shows a stored answer and copies it away.
#include <ctime>
#include <string>
#include <string_view>

#include "platform/desktop_actions.h"
#include "store/history_row.h"
#include "store/message_database.h"
#include "store/save_failure.h"
#include "store/token_counts.h"

namespace qm {

// Where the backend of the moment keeps its answers and rows.
struct AnswerArchive {
    std::string message_dir;
    MessageDatabase* database = nullptr;
};

enum AnswerView { ViewHtml = 0, ViewTxt = 1, ViewMarkdown = 2 };

// True for exactly 32 lower-case hexadecimal digits. Security: a digest read
// from the database names a file only when it passes this check, so a
// tampered row cannot point the views or the export at another path.
bool is_answer_digest(std::string_view digest);

// "<message_dir>/<digest>.md", or empty when the digest is not valid.
std::string answer_file_path(const std::string& message_dir, std::string_view digest);

// Replaces each of / : * ? " < > | \ by '_', byte by byte.
void sanitize_file_name(std::string& text);

// Security: an answer holds whatever a model wrote, and a Markdown image is
// fetched the moment the page is opened, so it could carry text of the page
// to any address. The page's policy forbids scripts, frames, forms and every
// load, images included; inline styles may stay (they can load nothing).
inline constexpr std::string_view kAnswerPagePolicyMeta =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
    "form-action 'none'; base-uri 'none'\">\n";

// The HTML page of a Markdown answer (GBK), as UTF-8: '<meta charset="utf-8">'
// and a line break, the policy above, then cmark's rendering with its safe
// default (raw HTML omitted, javascript:/data: links emptied).
std::string render_answer_html(std::string_view markdown);

// An answer (GBK, CR LF) as other programs expect text on Linux: UTF-8 with
// LF line ends.
std::string answer_text_for_export(std::string_view answer);

// Stores one finished exchange: nothing when `save_msg` is 0 or the answer is
// empty; otherwise the answer file (written only when missing) and one row
// with the current time. True when the row was inserted. Never one without
// the other: a file that cannot be written means no row, and a file written
// here is removed again when its row cannot be inserted (a file that was
// there before, shared with earlier rows, stays). What failed goes to
// `failure` (step None when nothing was to be stored).
bool store_exchange(const AnswerArchive& archive, int save_msg, std::string_view user_msg, std::string_view system_msg,
                    std::string_view answer, const TokenCounts& counts, StoreFailure* failure = nullptr);
// The same with the time given.
bool store_exchange_at(const AnswerArchive& archive, int save_msg, std::string_view user_msg,
                       std::string_view system_msg, std::string_view answer, const TokenCounts& counts, std::time_t now,
                       StoreFailure* failure = nullptr);

// Shows the row's answer through a copy in the view cache (view_cache.h), so
// the archive file is never handed out or changed: ViewTxt as "<digest>.txt"
// (UTF-8, LF) in a plain-text editor, ViewMarkdown as "<digest>.md" (UTF-8,
// LF) with the program associated with .md files, any other kind as the HTML
// page "<digest>.html", rendered afresh. Does nothing for a row whose digest
// is not valid; tells the user when the answer file is missing, the copy
// cannot be made or no program could be started. True when a program started.
bool show_answer(const std::string& message_dir, const HistoryRow& row, int kind, DesktopActions& desktop);

// Writes the row's answer (UTF-8, LF) to a path the user picks, proposing the
// first 32 bytes of the question as the file name; asks before replacing a
// file. Tells the user when the answer file is missing or the copy cannot be
// written. True when a file was written.
bool save_answer_as(const std::string& message_dir, const HistoryRow& row, DesktopActions& desktop);

// The proposed file name of save_answer_as for a stored (UTF-8) question.
std::string proposed_answer_file_name(std::string_view stored_user_msg);

}  // namespace qm
