#pragma once
// One question-and-answer exchange at a time, from Submit to the stored
// answer: the chat's HttpClient, the worker, the texts of the current
// exchange, its token usage and record, and the conversation context of both
// backends. It talks to its window only through ChatWindow.
//
// The session is created and used on the UI thread. Wiring:
//   Submit/Stop button (1003)                            -> start_exchange()
//   Enter                                                -> on_enter_key()
//   timer 1000 tick                                      -> on_elapsed_timer()
//   ChatWindow::exchange_done() arriving on the UI thread -> finish_exchange()
//   [清空] (1004)                                         -> clear_context()
//   click on 开启多轮对话 (1034)                          -> on_multi_turn_clicked()
//   click on 开启深度思考 (1036)                          -> on_deep_thinking_clicked()
// Closing the window while running(): mark the window closing, stop(),
// process events until worker_returned(), then join_worker().
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "chat/chat_settings.h"
#include "chat/chat_window.h"
#include "chat/exchange_record.h"
#include "chat/text_buffer.h"
#include "chat/token_usage.h"
#include "chat/worker_thread.h"

namespace qm {

class HttpClient;
class SearchStop;

class ChatSession {
public:
    ChatSession(SettingsStore& settings, ChatWindow& window);
    // Stops and joins a running worker (the window must already have marked
    // itself closing, so the worker's calls return at once).
    ~ChatSession();
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;

    // Submit/Stop. While running: stops the exchange, nothing else. Otherwise
    // reads and trims the question (an empty one does nothing), creates the
    // record, writes the transcript header, starts the timer and the worker and
    // turns the button into "终止". UI thread.
    void start_exchange();
    // Enter: starts an exchange when idle; ignored while one runs. UI thread.
    void on_enter_key();
    // Ends the running exchange as stopped, at any moment of it (web search,
    // request building, connecting, streaming). Does nothing when idle.
    // UI thread.
    void stop();
    // One tick of the elapsed-time timer: counts the second and shows the
    // thinking or answering text. UI thread.
    void on_elapsed_timer();
    // The end of an exchange, after the window received exchange_done: joins
    // the worker, shows the final status and token text, adds and saves the
    // token totals (cloud only), stores the exchange when saving is on and
    // appends it to its backend's context; a stopped exchange is dropped.
    // UI thread.
    void finish_exchange();
    // [清空]: forgets the context of the backend now selected and clears the
    // transcript. An exchange that is running keeps what it is sending.
    // UI thread.
    void clear_context();
    // The multi-turn notice when the box has just been checked. UI thread.
    void on_multi_turn_clicked(bool checked);
    // Deep thinking: the cloud model becomes "deepseek-reasoner" when checked,
    // "deepseek-chat" when unchecked. UI thread.
    void on_deep_thinking_clicked(bool checked);

    // From start_exchange until finish_exchange (or join_worker). UI thread.
    bool running() const { return worker_.running(); }
    // The worker has made its last call. Any thread.
    bool worker_returned() const { return worker_.returned(); }
    // Closing: waits for a stopped worker and returns the session to idle
    // without finishing the exchange. UI thread.
    void join_worker();

    // Receive time-out of the chat request: ten minutes, for a model that
    // thinks long before its first byte. Tests shorten it. UI thread, idle.
    void set_receive_timeout_ms(std::uint32_t ms) { receive_timeout_ms_ = ms; }
    // Test seam: runs on the worker right before each request of an exchange
    // (the web search's and the chat's), after the last stop check before it.
    // UI thread, idle.
    void set_request_seam(std::function<void()> seam) { request_seam_ = std::move(seam); }

    // What the last exchange left; read on the UI thread while idle.
    const TokenUsage& usage() const { return usage_; }
    const TextBuffer& question_text() const { return question_text_; }
    const TextBuffer& system_text() const { return system_text_; }
    const TextBuffer& answer_text() const { return answer_text_; }
    int elapsed_seconds() const { return elapsed_seconds_; }
    const ExchangeHistory& local_history() const { return local_history_; }
    const ExchangeHistory& cloud_history() const { return cloud_history_; }

private:
    // The worker procedure's body: builds and sends the request, decodes the
    // reply into the transcript. Worker thread.
    int run_exchange();
    // False when Submit must send nothing because a key it needs is missing:
    // says so and opens the dialog that holds the key. UI thread.
    bool keys_present();
    // Shows a piece of the answer (or reasoning) and keeps it as answer text.
    // Worker thread.
    void append_output(std::string_view text, bool reasoning);
    bool stop_requested() const { return stop_requested_.load(std::memory_order_acquire); }
    ExchangeHistory& history_for(bool local);

    SettingsStore& settings_;
    ChatWindow& window_;
    std::unique_ptr<HttpClient> client_;
    std::unique_ptr<SearchStop> search_stop_;
    WorkerThread worker_;

    TextBuffer question_text_{256, 1.5};
    TextBuffer system_text_{256, 1.5};
    TextBuffer answer_text_{256, 1.5};
    TokenUsage usage_;
    int elapsed_seconds_ = 0;
    std::uint32_t receive_timeout_ms_ = 600000;
    std::function<void()> request_seam_;
    std::atomic<int> waiting_for_data_{1};
    std::atomic<bool> stop_requested_{false};

    // The exchange under way: its settings, the context it sends, its record.
    ChatSettings exchange_settings_;
    ExchangeHistory exchange_context_;
    std::string exchange_question_;  // GBK, trimmed, as read when submitted
    std::unique_ptr<ExchangeRecord> current_record_;
    std::string new_waf_cookie_;  // set by the worker, taken over when it ends
    bool stopped_ = false;        // set by the worker, read by finish_exchange
    bool failed_ = false;         // request failure or error reply; set by the worker
    bool worker_failed_ = false;  // the thread could not be started

    ExchangeHistory local_history_;
    ExchangeHistory cloud_history_;
};

}  // namespace qm
