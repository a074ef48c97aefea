#pragma once
// A stand-in main window that records what the session does to it and keeps
// the window's threading contract: the test thread is the UI thread, calls from
// the worker are queued to it and wait until it has run them (pump), and
// exchange_done is queued without waiting.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chat/chat_session.h"
#include "chat/chat_window.h"

namespace qm::test {

class RecordingWindow : public ChatWindow {
public:
    RecordingWindow() : ui_thread_(std::this_thread::get_id()) {}

    // State of the controls; touched on the UI (test) thread only.
    std::string question_box;
    std::string system_box;
    bool multi_turn = false;
    bool web_search = false;
    std::string transcript;
    std::string status;
    std::string caption;
    bool timer_running = false;
    std::vector<std::pair<std::string, MessageIcon>> messages;
    int done_count = 0;
    int backend_settings_opened = 0;
    int search_settings_opened = 0;
    ChatSession* session = nullptr;  // finish_exchange is called on it
    // Run on the UI thread after each append and each message box.
    std::function<void(std::string_view)> on_append;
    std::function<void(const std::string&)> on_message;

    // Decision of the window when it closes: the worker's calls return at once.
    void mark_closing() {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }

    // Runs queued calls until `done` holds; false when it did not within the
    // bound (a hung exchange fails the test instead of hanging it).
    bool pump_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (true) {
            run_queued();
            if (done()) return true;
            std::unique_lock<std::mutex> lock(mutex_);
            if (std::chrono::steady_clock::now() > deadline) return false;
            cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !queue_.empty(); });
        }
    }
    bool pump_until_done(int count = 1) {
        return pump_until([&] { return done_count >= count; });
    }

    std::string question() override {
        return on_ui<std::string>([&] { return question_box; }, {});
    }
    std::string system_role() override {
        return on_ui<std::string>([&] { return system_box; }, {});
    }
    bool multi_turn_checked() override {
        return on_ui<bool>([&] { return multi_turn; }, false);
    }
    bool web_search_checked() override {
        return on_ui<bool>([&] { return web_search; }, false);
    }
    void append_output(std::string_view text) override {
        std::string copy(text);
        on_ui<int>(
            [&] {
                transcript += copy;
                if (on_append) on_append(copy);
                return 0;
            },
            0);
    }
    void set_output(std::string_view text) override {
        std::string copy(text);
        on_ui<int>(
            [&] {
                transcript = copy;
                return 0;
            },
            0);
    }
    void set_status(std::string_view text) override {
        std::string copy(text);
        on_ui<int>(
            [&] {
                status = copy;
                return 0;
            },
            0);
    }
    void show_message(std::string_view text, MessageIcon icon) override {
        std::string copy(text);
        on_ui<int>(
            [&] {
                messages.emplace_back(copy, icon);
                if (on_message) on_message(copy);
                return 0;
            },
            0);
    }
    void exchange_done() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        queue_.push_back([this] {
            ++done_count;
            if (session != nullptr) session->finish_exchange();
        });
        cv_.notify_all();
    }
    void set_question(std::string_view text) override { question_box = text; }
    void set_submit_caption(std::string_view text) override { caption = text; }
    void start_elapsed_timer() override { timer_running = true; }
    void stop_elapsed_timer() override { timer_running = false; }
    void open_backend_settings() override { ++backend_settings_opened; }
    void open_search_settings() override { ++search_settings_opened; }

private:
    template <typename T>
    T on_ui(const std::function<T()>& call, T when_closing) {
        if (std::this_thread::get_id() == ui_thread_) return call();
        std::promise<T> result;
        std::future<T> future = result.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_) return when_closing;
            queue_.push_back([&] { result.set_value(call()); });
            cv_.notify_all();
        }
        return future.get();
    }

    void run_queued() {
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    const std::thread::id ui_thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
};

// A test's end: the window stops answering, a running exchange is stopped and
// its worker joined, then the session goes.
inline void end_session(RecordingWindow& window, std::unique_ptr<ChatSession>& session) {
    window.mark_closing();
    if (session) {
        session->stop();
        window.pump_until([&] { return !session->running() || session->worker_returned(); });
        session->join_worker();
    }
    session.reset();
}

}  // namespace qm::test
