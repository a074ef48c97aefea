#include "ui/main_window.h"

#include <chrono>
#include <thread>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QTextCursor>
#include <QThread>

#include "app/api_keyring.h"
#include "app/settings_store.h"
#include "chat/chat_session.h"
#include "chat/failure_texts.h"
#include "ui/about_dialog.h"
#include "ui/gbk_text.h"
#include "ui/history/history_dialog.h"
#include "ui/markdown_transcript.h"
#include "ui/message_box.h"
#include "ui/settings/api_params_dialog.h"
#include "ui/settings/backend_dialog.h"
#include "ui/settings/search_prompt_dialog.h"
#include "ui/settings/search_settings_dialog.h"
#include "ui/settings/settings_rules.h"
#include "ui/window_templates.h"
#include "ui/word_wrap.h"
#include "util/encoding.h"

namespace qm::ui {
namespace {

constexpr int kElapsedTimerPeriodMs = 1000;
// Shortest time between two repaints of the window (about one display frame).
constexpr std::chrono::milliseconds kPaintInterval{16};

// A key for every item of the options menu, after the usual desktop
// conventions where there is one: Ctrl+, for preferences, F1 for the about
// box, Alt+Z for word wrap as in common editors.
struct CommandKey {
    int command;
    const char* keys;
};
constexpr CommandKey kCommandKeys[] = {
    {kCmdSaveMessages, "Ctrl+K"},
    {kCmdWordWrap, "Alt+Z"},
    {kCmdHistory, "Ctrl+H"},
    {kCmdApiParameters, "Ctrl+,"},
    {kCmdSearchSettings, "Ctrl+Shift+F"},
    {kCmdSearchPrompt, "Ctrl+Shift+P"},
    {kCmdRenderMarkdown, "Alt+M"},
    {kCmdAbout, "F1"},
};

// Edit boxes bring a context menu of their own (undo, copy, paste, ...).
bool has_own_context_menu(const QWidget* w) {
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractScrollArea*>(w)) return true;
    const Qt::ContextMenuPolicy policy = w->contextMenuPolicy();
    return policy == Qt::CustomContextMenu || policy == Qt::ActionsContextMenu;
}

MessageIcon box_icon(qm::MessageIcon icon) {
    switch (icon) {
    case qm::MessageIcon::Information:
        return MessageIcon::Information;
    case qm::MessageIcon::Warning:
        return MessageIcon::Warning;
    case qm::MessageIcon::Error:
        return MessageIcon::Stop;
    }
    return MessageIcon::Information;
}

}  // namespace

MainWindow::MainWindow(SettingsStore& settings, QWidget* parent)
    : AnchoredDialog(kMainWindowTemplate, parent), settings_(settings) {
    initialize();
    output_ = item<QPlainTextEdit>(kOutputBox);
    markdown_ = new MarkdownTranscript(output_);
    markdown_->set_rendering(settings_.read_int(ini::render_markdown) != 0);
    output_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(output_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        std::unique_ptr<QMenu> menu(create_transcript_menu(pos));
        menu->exec(output_->viewport()->mapToGlobal(pos));
    });
    set_word_wrap(output_, settings_.word_wrap != 0);
    if (auto* status = item<QLabel>(kStatusLine)) status->setWordWrap(false);

    update_title();
    update_placeholder();

    item(kSystemRoleLabel)->setToolTip(QString::fromUtf8("系统角色可以为此次会话提供背景信息，从而让会话更加精准"));
    item(kSystemRoleBox)->setToolTip(QString::fromUtf8("输入系统角色为此次会话定下的背景"));

    add_anchor(kQuestionBox, TopLeft, TopRight);
    add_anchor(kSubmitButton, TopRight, NoAnchor);
    add_anchor(kOutputBox, TopLeft, BottomRight);
    add_anchor(kStatusLine, BottomLeft, BottomRight);
    add_anchor(kSystemRoleLabel, BottomLeft, NoAnchor);
    add_anchor(kSystemRoleBox, BottomLeft, BottomRight);
    for (int id : {kClearButton, kSettingsButton, kDeepThinkingBox, kMultiTurnBox, kWebSearchBox}) {
        add_anchor(id, BottomRight, NoAnchor);
    }

    set_control_text(item(kSystemRoleBox), gbk("你是一个有用的AI助手"));

    session_ = std::make_unique<ChatSession>(settings_, *this);
    // Deep thinking switches between the two built-in cloud models only.
    item(kDeepThinkingBox)->setEnabled(is_builtin_cloud_model(settings_.cloud_model));

    paint_timer_.setSingleShot(true);
    connect(&paint_timer_, &QTimer::timeout, this,
            [this] { QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority); });

    elapsed_timer_.setInterval(kElapsedTimerPeriodMs);
    connect(&elapsed_timer_, &QTimer::timeout, this, [this] { session_->on_elapsed_timer(); });

    connect(item<QPushButton>(kSubmitButton), &QPushButton::clicked, this, [this] {
        if (!session_->running()) wait_for_api_keys();
        session_->start_exchange();
    });
    connect(item<QPushButton>(kClearButton), &QPushButton::clicked, this, [this] { session_->clear_context(); });
    connect(item<QPushButton>(kSettingsButton), &QPushButton::clicked, this, [this] { open_settings(); });
    connect(item<QCheckBox>(kMultiTurnBox), &QCheckBox::clicked, this,
            [this](bool checked) { session_->on_multi_turn_clicked(checked); });
    connect(item<QCheckBox>(kDeepThinkingBox), &QCheckBox::clicked, this, [this](bool checked) {
        session_->on_deep_thinking_clicked(checked);
        update_placeholder();
    });

    // The keyboard route to every menu item, wherever the focus is in the window.
    for (const CommandKey& key : kCommandKeys) {
        const int command = key.command;
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(key.keys)), this);
        connect(shortcut, &QShortcut::activated, this, [this, command] { run_command(command); });
    }
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] { open_menu_from_keyboard(); });
    }
}

MainWindow::~MainWindow() {
    if (settings_.api_keyring) settings_.api_keyring->clear_on_done();
    end_exchange_for_close();
    session_.reset();
}

void MainWindow::update_title() {
    const char* backend = settings_.use_local_backend ? "使用本地部署DeepSeek" : "使用网络满血DeepSeek";
    setWindowTitle(QString::fromUtf8("DeepSeek AI助手——") + QString::fromUtf8(backend));
}

void MainWindow::update_placeholder() {
    const bool local = settings_.use_local_backend != 0;
    const bool key_missing = settings_.cloud_api_key.find_first_not_of(" \t\r\n") == std::string::npos;
    output_->setPlaceholderText(from_gbk_multiline(
        first_window_hint(local, local ? settings_.local_model : settings_.cloud_model, key_missing)));
}

// ---- ChatWindow -----------------------------------------------------------

template <class F>
void MainWindow::on_ui_thread(F&& f) {
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    if (closing_.load()) return;
    // The window keeps processing events until the worker has returned, so this
    // call is always carried out (or skipped inside, once closing) and released.
    QMetaObject::invokeMethod(
        this,
        [this, &f] {
            if (!closing_.load()) f();
        },
        Qt::BlockingQueuedConnection);
}

std::string MainWindow::question() {
    std::string text;
    on_ui_thread([&] { text = control_text(item(kQuestionBox)); });
    return text;
}

std::string MainWindow::system_role() {
    std::string text;
    on_ui_thread([&] { text = control_text(item(kSystemRoleBox)); });
    return text;
}

bool MainWindow::multi_turn_checked() {
    bool on = false;
    on_ui_thread([&] { on = is_checked(item(kMultiTurnBox)); });
    return on;
}

bool MainWindow::web_search_checked() {
    bool on = false;
    on_ui_thread([&] { on = is_checked(item(kWebSearchBox)); });
    return on;
}

QString MainWindow::shown_piece(std::string_view text) {
    std::string piece;
    piece.reserve(text.size() + 1);
    // A CR LF pair split between two pieces is still one line break.
    if (pending_cr_) piece.push_back('\r');
    pending_cr_ = false;
    piece.append(text);
    if (!piece.empty() && piece.back() == '\r') {
        piece.pop_back();
        pending_cr_ = true;
    }
    if (piece.empty()) return {};
    return from_gbk_multiline(piece);
}

template <class F>
void MainWindow::change_transcript(F&& change) {
    // Always the true end of the document, however long it has grown. The
    // user's caret and selection stay as they are; the view follows the end
    // unless the user has scrolled up to read. Only the changed lines are laid
    // out here: the repaint waits for the event loop.
    QScrollBar* bar = output_->verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    change();
    if (follow) bar->setValue(bar->maximum());
}

void MainWindow::append_output(std::string_view text) {
    on_ui_thread([&] {
        const QString piece = shown_piece(text);
        if (piece.isNull()) return;
        change_transcript([&] { markdown_->append_text(piece); });
    });
}

void MainWindow::append_answer(std::string_view text, bool reasoning) {
    on_ui_thread([&] {
        if (!markdown_->rendering()) {
            const QString piece = shown_piece(text);
            if (!piece.isNull()) change_transcript([&] { markdown_->append_text(piece); });
            return;
        }
        if (reasoning) {
            const QString piece = shown_piece(text);
            if (!piece.isNull()) change_transcript([&] { markdown_->append_reasoning(piece); });
            return;
        }
        // Rendered answers read line breaks without their CR.
        pending_cr_ = false;
        if (!text.empty()) change_transcript([&] { markdown_->append_answer(text); });
    });
}

void MainWindow::set_output(std::string_view text) {
    on_ui_thread([&] {
        pending_cr_ = false;
        output_->setPlainText(from_gbk_multiline(text));
        markdown_->reset();
        QTextCursor end(output_->document());
        end.movePosition(QTextCursor::End);
        output_->setTextCursor(end);
    });
}

void MainWindow::set_status(std::string_view text) {
    on_ui_thread([&] { set_control_text(item(kStatusLine), text); });
}

void MainWindow::show_message(std::string_view text, qm::MessageIcon icon) {
    on_ui_thread([&] { ui::show_message(this, text, box_icon(icon)); });
}

void MainWindow::exchange_done() {
    // Queued, never waited for; dropped when the window is closing (the close
    // path joins the worker itself). The context object drops it as well if
    // the window is gone.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (closing_.load()) return;
            // An answer cut short without its closing lines is rendered too.
            change_transcript([this] { markdown_->finish_answer(); });
            session_->finish_exchange();
        },
        Qt::QueuedConnection);
}

void MainWindow::set_question(std::string_view text) { set_control_text(item(kQuestionBox), text); }

void MainWindow::set_submit_caption(std::string_view text) { set_control_text(item(kSubmitButton), text); }

void MainWindow::start_elapsed_timer() { elapsed_timer_.start(); }

void MainWindow::stop_elapsed_timer() { elapsed_timer_.stop(); }

void MainWindow::open_backend_settings() { open_settings(); }

void MainWindow::open_search_settings() { run_command(kCmdSearchSettings); }

// ---- keys, menu, commands -------------------------------------------------

bool MainWindow::handle_enter() {
    // Enter submits when idle; it never stops a running exchange and never
    // closes the window.
    if (!session_->running()) {
        wait_for_api_keys();
        session_->start_exchange();
    }
    return true;
}

bool MainWindow::handle_escape() { return true; }

void MainWindow::reject() {
    // Reached through the close box only (Escape is swallowed above).
    end_exchange_for_close();
    AnchoredDialog::reject();
}

void MainWindow::end_exchange_for_close() {
    if (!session_ || !session_->running()) return;
    if (session_->worker_returned()) {
        // The answer is complete and only its done notice is still queued: finish
        // it as usual (stored, counted) and let the queued notice fall away.
        closing_.store(true);
        session_->finish_exchange();
        elapsed_timer_.stop();
        return;
    }
    closing_.store(true);
    session_->stop();
    while (!session_->worker_returned()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    session_->join_worker();
    elapsed_timer_.stop();
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest) {
        // Skipping the request keeps the dirty regions recorded; the timer asks
        // for the repaint again once the frame has passed.
        const auto now = std::chrono::steady_clock::now();
        const auto since = now - last_paint_;
        if (since < kPaintInterval) {
            if (!paint_timer_.isActive()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kPaintInterval - since);
                paint_timer_.start(static_cast<int>(wait.count()));
            }
            return true;
        }
        last_paint_ = now;
    }
    return AnchoredDialog::event(event);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    // The menu belongs to the window's own area: a right click that a button or
    // a check box let through is not for it. Text labels are part of the area.
    QWidget* under = childAt(event->position().toPoint());
    if (event->button() == Qt::RightButton && (!under || qobject_cast<QLabel*>(under))) {
        pop_up_options_menu(event->globalPosition().toPoint());
    }
    AnchoredDialog::mousePressEvent(event);
}

void MainWindow::pop_up_options_menu(const QPoint& global_pos) {
    std::unique_ptr<QMenu> menu(create_options_menu(this));
    QAction* chosen = menu->exec(global_pos);
    const int command = chosen ? chosen->data().toInt() : 0;
    menu.reset();
    if (command) run_command(command);
}

void MainWindow::open_menu_from_keyboard() {
    QWidget* focus = focusWidget();
    if (focus && has_own_context_menu(focus)) {
        const QPoint at = focus->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
        QApplication::sendEvent(focus, &event);
        return;
    }
    const QWidget* anchor = focus ? focus : this;
    pop_up_options_menu(anchor->mapToGlobal(anchor->rect().center()));
}

QKeySequence MainWindow::command_shortcut(int command) {
    for (const CommandKey& key : kCommandKeys) {
        if (key.command == command) return QKeySequence(QString::fromLatin1(key.keys));
    }
    return {};
}

QMenu* MainWindow::create_options_menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    auto add = [menu](int command, const char* text) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setData(command);
        // Shown beside the item only: the window's own shortcuts carry the
        // keys out, as the keys of a pop-up menu's items do not act by themselves.
        action->setShortcut(command_shortcut(command));
        return action;
    };
    QAction* save = add(kCmdSaveMessages, "保留每次会话记录");
    save->setCheckable(true);
    save->setChecked(settings_.save_msg != 0);
    QAction* wrap = add(kCmdWordWrap, "自动换行");
    wrap->setCheckable(true);
    wrap->setChecked(settings_.word_wrap != 0);
    add(kCmdHistory, "历史会话记录...");
    menu->addSeparator();
    add(kCmdApiParameters, "高级参数设置...");
    menu->addSeparator();
    add(kCmdSearchSettings, "联网搜索设置...");
    add(kCmdSearchPrompt, "设置联网搜索系统角色提示语...");
    menu->addSeparator();
    QAction* render = add(kCmdRenderMarkdown, "渲染Markdown");
    render->setCheckable(true);
    render->setChecked(markdown_->rendering());
    menu->addSeparator();
    add(kCmdAbout, "关于...");
    return menu;
}

void MainWindow::run_command(int command) {
    switch (command) {
    case kCmdSaveMessages:
        settings_.save_msg = settings_.save_msg ? 0 : 1;
        if (!settings_.save_save_msg()) report_unsaved_settings(this);
        break;
    case kCmdWordWrap:
        settings_.word_wrap = settings_.word_wrap ? 0 : 1;
        set_word_wrap(output_, settings_.word_wrap != 0);
        if (!settings_.write_int(ini::word_wrap, settings_.word_wrap)) report_unsaved_settings(this);
        break;
    case kCmdHistory:
        run_history_dialog(settings_, this);
        break;
    case kCmdApiParameters:
        // Dialogs show what another running copy saved.
        settings_.refresh_api_parameters();
        run_api_params_dialog(settings_, this);
        break;
    case kCmdSearchSettings:
        wait_for_api_keys();
        // The dialog shows what another running copy saved.
        settings_.load_search_settings();
        run_search_settings_dialog(settings_, this);
        show_api_key_warning();
        break;
    case kCmdSearchPrompt:
        run_search_prompt_dialog(settings_, this);
        break;
    case kCmdAbout:
        show_about();
        break;
    case kCmdRenderMarkdown:
        // What is shown stays as it is; new text follows the new choice.
        change_transcript([this] { markdown_->set_rendering(!markdown_->rendering()); });
        if (!settings_.write_int(ini::render_markdown, markdown_->rendering() ? 1 : 0)) report_unsaved_settings(this);
        break;
    default:
        break;
    }
}

void MainWindow::open_settings() {
    wait_for_api_keys();
    // The dialog shows what another running copy saved.
    settings_.refresh_backend_settings();
    const bool accepted = run_backend_dialog(settings_, this);
    // The backend or model may have changed in memory even without OK.
    update_placeholder();
    if (!accepted) return;
    if (!settings_.save_backend_settings()) report_unsaved_settings(this);
    show_api_key_warning();
    set_checked(item(kDeepThinkingBox), settings_.cloud_model == "deepseek-reasoner");
    item(kDeepThinkingBox)->setEnabled(is_builtin_cloud_model(settings_.cloud_model));
    update_title();
}

void MainWindow::showEvent(QShowEvent* event) {
    AnchoredDialog::showEvent(event);
    // Once the window is on screen, so that an unlock prompt of the keyring
    // never comes before it.
    QTimer::singleShot(0, this, [this] { start_api_key_read(); });
}

void MainWindow::start_api_key_read() {
    ApiKeyring* keys = settings_.api_keyring;
    if (!keys || keys->read_started()) return;
    keys->start_read([this] {
        // On the reading thread: the result is taken in on this window's
        // thread; the destructor clears this call before the window goes.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (settings_.api_keyring) settings_.api_keyring->apply_read();
                if (api_key_wait_) api_key_wait_->quit();
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::wait_for_api_keys() {
    ApiKeyring* keys = settings_.api_keyring;
    if (!keys) return;
    start_api_key_read();
    if (!keys->read_done() && !api_key_wait_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QEventLoop loop;
        api_key_wait_ = &loop;
        // The done call is queued to this thread, so it cannot be missed
        // between the check above and the loop.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        api_key_wait_ = nullptr;
        QApplication::restoreOverrideCursor();
    }
    keys->apply_read();
    show_api_key_warning();
}

void MainWindow::show_api_key_warning() {
    if (!settings_.api_keyring) return;
    const std::string warning = settings_.api_keyring->take_warning();
    if (!warning.empty()) ui::show_message(this, warning, MessageIcon::Warning);
}

QMenu* MainWindow::create_transcript_menu(const QPoint& viewport_pos) {
    QMenu* menu = output_->createStandardContextMenu(viewport_pos);
    // The standard copy would put the formatting on the clipboard as well.
    if (QAction* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"))) {
        disconnect(copy, &QAction::triggered, nullptr, nullptr);
        connect(copy, &QAction::triggered, markdown_, [this] { markdown_->copy_selection(); });
    }
    const int position = output_->cursorForPosition(viewport_pos).position();
    const QString answer = markdown_->answer_at(position);
    const QString code = markdown_->code_at(position);
    if (!answer.isNull() || !code.isNull()) menu->addSeparator();
    if (!answer.isNull()) {
        connect(menu->addAction(QString::fromUtf8("复制回答（Markdown）")), &QAction::triggered, menu,
                [answer] { QGuiApplication::clipboard()->setText(answer); });
    }
    if (!code.isNull()) {
        connect(menu->addAction(QString::fromUtf8("复制代码")), &QAction::triggered, menu,
                [code] { QGuiApplication::clipboard()->setText(code); });
    }
    return menu;
}

void MainWindow::show_about() {
    AboutDialog about(this);
    about.exec();
}

}  // namespace qm::ui
