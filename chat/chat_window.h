#pragma once
// The few things a chat session needs from its window. ui/ implements this
// with Qt; tests implement it with a recording stand-in. Every text is GBK
// with CR LF line breaks, as the controls show it.
//
// Threads. The session calls the window from the user-interface thread (while
// it starts, times and finishes an exchange) and from its worker thread (while
// the exchange runs). Each call says where it may come from:
//
//   - "either thread, waits": called on the UI thread, the call is carried out
//     at once; called on the worker, it is handed to the UI thread and the
//     worker waits until the UI thread has carried it out (a blocking queued
//     invocation). Calls from the worker are therefore performed in order.
//   - "worker, queued": handed to the UI thread without waiting.
//   - "UI thread": only ever called on the UI thread.
//
// Closing. When the window is closed while an exchange runs it marks itself
// closing before it stops the session. From then on the worker's calls return
// at once without touching any control: reads give an empty text or false, a
// message box is not shown, exchange_done is dropped. The window keeps
// processing events until ChatSession::worker_returned() is true, so a call
// that was already waiting for the UI thread is released, then it calls
// ChatSession::join_worker() (see chat_session.h).
#include <string>
#include <string_view>

namespace qm {

// Icon of a message box; every box of the chat has the caption "提示" and one
// OK button ("确定").
enum class MessageIcon { Information, Warning, Error };

class ChatWindow {
public:
    virtual ~ChatWindow() = default;

    // Text of the question box (control 1001) as shown, untrimmed.
    // Either thread, waits.
    virtual std::string question() = 0;
    // Text of the system-role box (control 1014) as shown, untrimmed.
    // Either thread, waits.
    virtual std::string system_role() = 0;
    // Check state of "开启多轮对话" (control 1034). Either thread, waits.
    virtual bool multi_turn_checked() = 0;
    // Check state of "开启联网搜索" (control 1035). Either thread, waits.
    virtual bool web_search_checked() = 0;

    // Appends `text` at the true end of the transcript (control 1000), however
    // long it is, and scrolls it into view. Either thread, waits.
    virtual void append_output(std::string_view text) = 0;
    // Appends a piece of the answer (or, when `reasoning`, of the model's
    // reasoning) as append_output does; a window may show answers rendered.
    // Every other text of the transcript comes through append_output and
    // set_output. Either thread, waits.
    virtual void append_answer(std::string_view text, bool reasoning) {
        (void)reasoning;
        append_output(text);
    }
    // Replaces the whole transcript with `text` (an empty text clears it).
    // Either thread, waits.
    virtual void set_output(std::string_view text) = 0;
    // Sets the status line (control 1005). Either thread, waits.
    virtual void set_status(std::string_view text) = 0;
    // Shows a modal message box over the window with caption "提示", the icon
    // and an OK button, and returns when the user has closed it.
    // Either thread, waits (from the worker: until the box is closed).
    virtual void show_message(std::string_view text, MessageIcon icon) = 0;

    // Tells the window that the worker has ended its exchange; the window then
    // calls ChatSession::finish_exchange() on the UI thread. This is the
    // worker's last call. Worker, queued.
    virtual void exchange_done() = 0;

    // Sets the text of the question box. UI thread.
    virtual void set_question(std::string_view text) = 0;
    // Sets the caption of the Submit/Stop button (control 1003): "提交" when
    // idle, "终止" while an exchange runs. UI thread.
    virtual void set_submit_caption(std::string_view text) = 0;
    // Starts and stops the one-second elapsed-time timer (id 1000); each tick
    // calls ChatSession::on_elapsed_timer() on the UI thread. UI thread.
    virtual void start_elapsed_timer() = 0;
    virtual void stop_elapsed_timer() = 0;

    // Open the backend settings dialog ("设置") or the web-search settings
    // dialog modally, because a key that Submit needs is missing; they return
    // when the dialog has closed. UI thread.
    virtual void open_backend_settings() {}
    virtual void open_search_settings() {}
};

}  // namespace qm
