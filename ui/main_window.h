#pragma once
// The program's main window (102): the question, the transcript, the status
// line, the three check boxes, Submit/Stop, [清空], the settings button and
// the options menu. It owns the chat session and is the session's window:
// calls from the worker are carried out on the user-interface thread with a
// blocking queued invocation.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <QKeySequence>
#include <QTimer>

#include "chat/chat_window.h"
#include "ui/anchored_dialog.h"

class QEventLoop;
class QMenu;
class QPlainTextEdit;

namespace qm {
class ChatSession;
class SettingsStore;
}  // namespace qm

namespace qm::ui {

// Commands of the options menu.
enum OptionsCommand {
    kCmdSaveMessages = 9,
    kCmdHistory = 10,
    kCmdWordWrap = 12,
    kCmdApiParameters = 15,
    kCmdSearchSettings = 20,
    kCmdSearchPrompt = 21,
    kCmdRenderMarkdown = 32,
    kCmdAbout = 50,
};

class MarkdownTranscript;

class MainWindow : public AnchoredDialog, public ChatWindow {
    Q_OBJECT
public:
    explicit MainWindow(SettingsStore& settings, QWidget* parent = nullptr);
    ~MainWindow() override;

    ChatSession& session() { return *session_; }
    SettingsStore& settings() { return settings_; }

    // "DeepSeek AI助手——..." for the backend selected now.
    void update_title();
    // The muted hint the empty transcript shows (never part of its text): the
    // backend and model in use, how to ask, the shortcuts.
    void update_placeholder();
    // The options menu as it would pop up now (the caller owns it); each action
    // carries its command number as data and shows its shortcut.
    QMenu* create_options_menu(QWidget* parent);
    // The shortcut of an options-menu command (empty for none).
    static QKeySequence command_shortcut(int command);
    void run_command(int command);
    // "设置": the backend dialog, then save, deep-thinking box and title.
    void open_settings();
    void show_about();
    // The background read of the API keys (app/api_keyring.h): started right
    // after the window is first shown; Submit and the settings dialogs wait
    // for it (user input held back, the window still paints) when it has not
    // finished, then show a keyring warning that is pending.
    void start_api_key_read();
    void wait_for_api_keys();
    void show_api_key_warning();
    // The transcript's context menu at a viewport position (the caller owns
    // it): the standard items, then "复制回答（Markdown）" over an answer and
    // "复制代码" over a code block.
    QMenu* create_transcript_menu(const QPoint& viewport_pos);
    MarkdownTranscript& transcript() { return *markdown_; }

    // ChatWindow
    std::string question() override;
    std::string system_role() override;
    bool multi_turn_checked() override;
    bool web_search_checked() override;
    void append_output(std::string_view text) override;
    void append_answer(std::string_view text, bool reasoning) override;
    void set_output(std::string_view text) override;
    void set_status(std::string_view text) override;
    void show_message(std::string_view text, qm::MessageIcon icon) override;
    void exchange_done() override;
    void set_question(std::string_view text) override;
    void set_submit_caption(std::string_view text) override;
    void start_elapsed_timer() override;
    void stop_elapsed_timer() override;
    void open_backend_settings() override;
    void open_search_settings() override;

protected:
    bool handle_enter() override;
    bool handle_escape() override;
    void reject() override;
    // Paints at most once a frame: a fast stream of pieces costs one repaint
    // per frame, not one per piece.
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Runs `f` on the user-interface thread and waits for it; does nothing
    // once the window is closing.
    template <class F>
    void on_ui_thread(F&& f);
    // Closing while an exchange runs: stop it and wait for the worker, while
    // events keep flowing so its pending calls are released.
    void end_exchange_for_close();
    // The piece as the box shows it, with a CR LF pair split between two
    // pieces kept as one line break; null when nothing is left to show.
    QString shown_piece(std::string_view text);
    // Runs `change` on the transcript; the view follows the end unless the
    // reader has scrolled up.
    template <class F>
    void change_transcript(F&& change);
    // Pops the options menu up at `global_pos` and runs the chosen command.
    void pop_up_options_menu(const QPoint& global_pos);
    // The Menu key and Shift+F10: the focused control's own context menu when
    // it has one, the options menu otherwise.
    void open_menu_from_keyboard();

    SettingsStore& settings_;
    QPlainTextEdit* output_ = nullptr;
    QTimer elapsed_timer_;
    QTimer paint_timer_;  // paints what a skipped update left dirty
    std::chrono::steady_clock::time_point last_paint_{};
    std::atomic<bool> closing_{false};
    bool pending_cr_ = false;                 // the last piece ended inside a CR LF pair
    MarkdownTranscript* markdown_ = nullptr;  // owned by the output box
    std::unique_ptr<ChatSession> session_;
    QEventLoop* api_key_wait_ = nullptr;  // the wait for the key read, while it runs
};

}  // namespace qm::ui
