#include "chat/chat_session.h"

#include <cerrno>
#include <ctime>

#include "app/settings_store.h"
#include "chat/chat_request.h"
#include "chat/chat_texts.h"
#include "chat/failure_texts.h"
#include "chat/session_cookie.h"
#include "chat/stream_context.h"
#include "net/http_client.h"
#include "search/web_search.h"
#include "store/answer_files.h"
#include "util/ascii.h"
#include "util/encoding.h"

namespace qm {
namespace {

constexpr std::string_view kAnswerEnd = "\r\n\r\n";

void ignore_head(HttpClient&, const char*, void*) {}

TokenCounts counts_of(const TokenUsage& usage) {
    TokenCounts c;
    c.prompt_tokens = usage.prompt_tokens;
    c.completion_tokens = usage.completion_tokens;
    c.prompt_cache_hit_tokens = usage.prompt_cache_hit_tokens;
    c.prompt_cache_miss_tokens = usage.prompt_cache_miss_tokens;
    c.prompt_cached_tokens = usage.cached_tokens;
    c.completion_reasoning_tokens = usage.reasoning_tokens;
    return c;
}

}  // namespace

ChatSession::ChatSession(SettingsStore& settings, ChatWindow& window)
    : settings_(settings),
      window_(window),
      client_(std::make_unique<HttpClient>()),
      search_stop_(std::make_unique<SearchStop>()) {
    // The request checks the session's stop switch at every step, so a Stop
    // that lands just before it starts is not cleared by its reset.
    client_->stop_flag = &stop_requested_;
}

ChatSession::~ChatSession() {
    if (worker_.running()) {
        stop();
        worker_.close();
    }
}

ExchangeHistory& ChatSession::history_for(bool local) { return local ? local_history_ : cloud_history_; }

void ChatSession::on_enter_key() {
    if (!running()) start_exchange();
}

void ChatSession::start_exchange() {
    if (running()) {
        stop();
        return;
    }
    const std::string question(ascii_trim(window_.question()));
    if (question.empty()) return;
    const std::string system_role = window_.system_role();
    if (!keys_present()) return;

    // Decision of this exchange: its own settings and the context it may send,
    // so dialogs and [清空] can be used while it runs.
    exchange_settings_ = snapshot_chat_settings(settings_);
    exchange_context_ = history_for(exchange_settings_.use_local_backend != 0);
    exchange_question_ = question;

    current_record_ = std::make_unique<ExchangeRecord>();
    current_record_->system_role = ansi_to_utf8(system_role);
    current_record_->question = ansi_to_utf8(question);

    window_.append_output(transcript_header(std::time(nullptr), exchange_settings_.use_local_backend != 0, question));
    window_.start_elapsed_timer();
    waiting_for_data_.store(1);
    elapsed_seconds_ = 0;
    // Zeroed here as well as by the worker: an exchange whose thread cannot be
    // started must not show or count the previous answer's usage again.
    usage_ = TokenUsage{};
    stop_requested_.store(false);
    stopped_ = false;
    failed_ = false;
    worker_failed_ = false;
    new_waf_cookie_ = exchange_settings_.waf_cookie;
    search_stop_ = std::make_unique<SearchStop>();
    search_stop_->before_request = request_seam_;

    const bool started = worker_.start([this] {
        run_exchange();
        window_.exchange_done();
    });
    window_.set_submit_caption(stop_caption());
    if (!started) {
        // No thread: the exchange ends at once as a failed request.
        worker_failed_ = true;
        window_.show_message(request_failure_message(0), MessageIcon::Error);
        finish_exchange();
    }
}

bool ChatSession::keys_present() {
    // Nothing goes out that cannot succeed: a cloud request without a key only
    // earns a 401. The key is checked as loaded, wherever it is kept.
    if (settings_.use_local_backend == 0 && ascii_trim(settings_.cloud_api_key).empty()) {
        window_.show_message(missing_cloud_key_text(), MessageIcon::Warning);
        window_.open_backend_settings();
        return false;
    }
    if (window_.web_search_checked() && ascii_trim(settings_.search_api_key).empty()) {
        window_.show_message(missing_search_key_text(), MessageIcon::Warning);
        window_.open_search_settings();
        return false;
    }
    return true;
}

void ChatSession::stop() {
    if (!running()) return;
    // Sequentially consistent, like the client's store of its socket: either
    // the request sees the switch or abort below sees the socket.
    stop_requested_.store(true);
    search_stop_->stop();
    client_->abort();
}

void ChatSession::on_elapsed_timer() {
    // A tick queued before finish_exchange stopped the timer must not count a
    // second or overwrite the final status.
    if (!running()) return;
    ++elapsed_seconds_;
    // Repeat a stop while the worker is still busy, for whichever client is
    // active: a socket opened after the first abort (while a name was being
    // resolved) is shut down now.
    if (stop_requested() && !worker_returned()) {
        search_stop_->stop();
        client_->abort();
    }
    window_.set_status(running_status(elapsed_seconds_, waiting_for_data_.load() != 0, exchange_settings_.stream != 0));
}

void ChatSession::append_output(std::string_view text, bool reasoning) {
    window_.append_answer(text, reasoning);
    answer_text_.append(text);
}

int ChatSession::run_exchange() {
    const ChatSettings& settings = exchange_settings_;
    const bool local = settings.use_local_backend != 0;
    ExchangeRecord& record = *current_record_;

    ChatRequestInput input;
    input.question = exchange_question_;
    input.system_text = std::string(ascii_trim(window_.system_role()));
    input.multi_turn = window_.multi_turn_checked();
    const bool search_on = window_.web_search_checked();
    input.history = &exchange_context_;
    question_text_.assign(input.question);
    system_text_.assign(input.system_text);
    answer_text_.clear();

    HttpClient& client = *client_;
    set_chat_headers(client, settings);
    client.recv_timeout_ms = receive_timeout_ms_;

    StreamContext context(local, settings.stream != 0, record);
    context.waiting_for_data = &waiting_for_data_;
    context.show_text = [this, &context](std::string_view text) { append_output(text, context.showing_reasoning); };
    client.header_callback = ignore_head;
    client.data_callback = on_body_data;
    client.callback_context = &context;
    usage_ = TokenUsage{};

    if (search_on && !stop_requested()) {
        SearchResult result;
        input.searched =
            web_search(settings.search, input.question, result, input.augmented_question, search_stop_.get());
    }

    bool ok = false;
    std::string body;
    std::string url;
    if (!stop_requested()) {
        const ChatRequest request = build_chat_request(settings, input);
        url = request.url;
        if (request.context_warning) {
            window_.show_message(context_length_warning(request.context_total, settings.max_context_tokens),
                                 MessageIcon::Warning);
        }
        // The client outlives the exchange, so the previous question's
        // connection serves this one; the client itself opens anew when the
        // scheme, host, port or proxy differ.
        if (!stop_requested()) {
            if (request_seam_) request_seam_();
            ok = client.request_text(request.url, HttpMethod::Post, request.body.c_str(), body);
        }
    }
    client.callback_context = nullptr;
    stopped_ = stop_requested() || client.aborted.load();

    if (!ok) {
        if (stopped_) {
            usage_ = context.usage;
            window_.append_output(kAnswerEnd);
        } else {
            failed_ = true;
            window_.show_message(
                request_failure_text(client.last_error, client.tls_verify_detail, request_address(url), local),
                MessageIcon::Error);
        }
        return 0;
    }

    if (!local) take_session_cookie(client, new_waf_cookie_);
    if (settings.stream != 0) context.finish_body();
    if (client.status_code != 200) {
        // An error reply (a wrong key, an unknown model) carries no answer. What
        // the transcript shows stays; the status and the service's message are
        // added below it, streamed or not.
        failed_ = true;
        window_.append_output(error_reply_text(client.status_code, client.reason, body));
    } else if (settings.stream == 0) {
        const std::string display = decode_reply_object(local, false, body, context.usage, record);
        answer_text_.assign(display);
        window_.append_answer(display, false);
    }
    window_.append_output(kAnswerEnd);
    usage_ = context.usage;
    return 0;
}

void ChatSession::finish_exchange() {
    if (!current_record_) return;
    worker_.close();
    window_.stop_elapsed_timer();
    // A question that failed stays in its box, so Submit tries it again.
    const bool failed = failed_ || worker_failed_;
    if (!failed) window_.set_question({});
    window_.set_submit_caption(submit_caption());

    const bool local = exchange_settings_.use_local_backend != 0;
    // An empty value is taken too: the service cleared its cookie, and no
    // Cookie header goes out until it sets a new one.
    if (!local && new_waf_cookie_ != settings_.waf_cookie) settings_.waf_cookie = new_waf_cookie_;

    const std::string tokens = token_text(usage_);
    const TokenCounts counts = counts_of(usage_);
    // What could not be written is told once the exchange is otherwise
    // finished; the transcript and the context stay as they are.
    std::string unsaved;
    if (usage_.present == 1) {
        // Added to what is on disk, so another copy's counts are kept; one
        // replacement of the file for all six.
        if (!settings_.add_token_totals(counts)) unsaved = token_totals_not_saved_message(file_error_reason(errno));
    }
    window_.set_status(final_status(elapsed_seconds_, stopped_, tokens));

    std::unique_ptr<ExchangeRecord> record = std::move(current_record_);
    exchange_context_.clear();
    // Neither a stopped nor a failed exchange is stored or kept as context: a
    // failed one would be sent again with an empty answer.
    if (stopped_ || failed) {
        if (!unsaved.empty()) window_.show_message(unsaved, MessageIcon::Warning);
        return;
    }

    // Stored in the folder and database of the exchange's own backend, even if
    // the backend was changed while it ran.
    const AnswerArchive archive{local ? settings_.local_message_dir : settings_.cloud_message_dir,
                                local ? &settings_.local_db : &settings_.cloud_db};
    StoreFailure failure;
    if (!store_exchange(archive, settings_.save_msg, question_text_.view(), system_text_.view(), answer_text_.view(),
                        counts, &failure) &&
        failure.step != StoreFailure::None) {
        if (!unsaved.empty()) unsaved += "\r\n";
        unsaved += answer_not_saved_message(store_failure_reason(failure));
    }
    record->answer = plain_quotes(record->answer);
    record->reasoning = plain_quotes(record->reasoning);
    record->context_size = std::int32_t(record->question.size() + record->answer.size());
    history_for(local).push_back(std::move(record));
    if (!unsaved.empty()) window_.show_message(unsaved, MessageIcon::Warning);
}

void ChatSession::join_worker() {
    stop();
    worker_.close();
    current_record_.reset();
    exchange_context_.clear();
}

void ChatSession::clear_context() {
    history_for(settings_.use_local_backend != 0).clear();
    window_.set_output({});
}

void ChatSession::on_multi_turn_clicked(bool checked) {
    if (checked) window_.show_message(multi_turn_notice(), MessageIcon::Warning);
}

void ChatSession::on_deep_thinking_clicked(bool checked) {
    settings_.cloud_model = checked ? "deepseek-reasoner" : "deepseek-chat";
}

}  // namespace qm
