// The main window on the offscreen platform against the stand-in local model
// server: controls by number, submitting with Enter, Stop, the keys that must
// not close it, the options menu, anchoring and closing mid-answer.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/settings_store.h"
#include "app/startup_messages.h"
#include "chat/chat_session.h"
#include "chat/failure_texts.h"
#include "fake_server.h"
#include "ui/gbk_text.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/window_templates.h"
#include "ui_test_support.h"
#include "util/encoding.h"

namespace qm::test {
using namespace qm::ui;
namespace {

using test::FakeServer;
using test::process_until;

// Collects startup messages in a list instead of showing them, so SetUp can assert that a settings
// store on an empty temporary directory reports nothing.
class RecordingStartupMessages : public StartupMessages {
public:
    void show_message(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// The expected texts in these tests are UTF-8 literals, so each one is turned into a QString
// before it is compared with what the window shows.
QString utf8(const char* s) { return QString::fromUtf8(s); }

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seam is armed before anything can raise a message, so message boxes are recorded for
        // take_shown. It is disarmed last in TearDown.
        message_seam::arm(AnswerOk);
        ASSERT_TRUE(dir_.isValid());
        // The directory path goes through the file-system encoding, so a non-ASCII temporary path
        // still reaches the store intact.
        settings_ = std::make_unique<SettingsStore>(QFile::encodeName(dir_.path()).toStdString());
        RecordingStartupMessages messages;
        // startup runs before any window exists. A fresh directory must produce no startup
        // messages, which the next line checks.
        settings_->startup(messages);
        EXPECT_TRUE(messages.shown.empty());
    }
    void TearDown() override {
        // The window goes first, before the settings store it was constructed from. The seam stays
        // armed until both are gone.
        window_.reset();
        settings_.reset();
        message_seam::disarm();
    }

    // A window talking to a fresh stand-in server: the local model server, or
    // the cloud service when `script` is "fake_cloud.py".
    void open_window(const std::vector<std::string>& server_args, const char* script = "fake_local.py") {
        // A new server process is started for each window, with the test's own arguments. If it
        // did not start, the assertion below ends the test before a window is built.
        server_ = std::make_unique<FakeServer>(script, server_args);
        ASSERT_TRUE(server_->started());
        // Only the script name picks the backend. With fake_cloud.py, use_local_backend becomes 0
        // and cloud_base_url points at the server. With any other script, the local backend is
        // used and local_base_url points at the server.
        const bool cloud = std::string(script) == "fake_cloud.py";
        settings_->use_local_backend = cloud ? 0 : 1;
        // Streaming is on, so answers arrive piece by piece; the Stop, gate and following-the-end
        // tests depend on that.
        settings_->stream = 1;
        (cloud ? settings_->cloud_base_url : settings_->local_base_url) = server_->base_url();
        // A non-empty cloud key keeps cloud submits past the missing-key check. The test for that
        // case clears the key after the window is open.
        settings_->cloud_api_key = "sk-test";
        // All the settings fields above are set before construction, so the window starts with
        // this backend, URL and key.
        window_ = std::make_unique<MainWindow>(*settings_);
        window_->show();
        // Keys and clicks sent before the window is exposed could miss it, so every test starts
        // with a mapped window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    // These helpers read the control again on every call, so they reflect whatever events have
    // been processed so far.
    QString output() const { return window_->item<QPlainTextEdit>(kOutputBox)->toPlainText(); }
    QString status() const { return window_->item<QLabel>(kStatusLine)->text(); }
    QString submit_caption() const { return window_->item<QPushButton>(kSubmitButton)->text(); }
    // Pumps events until two things hold together: the session has stopped and the status line
    // begins with the prefix. A status written while the worker still runs therefore does not
    // count. The result is false if process_until gives up.
    bool finished_with(const char* prefix) {
        return process_until([&] { return !window_->session().running() && status().startsWith(utf8(prefix)); });
    }

    QTemporaryDir dir_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<FakeServer> server_;
    std::unique_ptr<MainWindow> window_;
};

// Looks up every control by its numeric id and checks its class and its starting text.
TEST_F(MainWindowTest, ControlsTextsAndTitleAsDesigned) {
    open_window({});
    struct Case {
        int id;
        const char* type;
        const char* text;
    } cases[] = {
        {kQuestionBox, "qm::ui::SingleLineEdit", ""},
        {kOutputBox, "QPlainTextEdit", ""},
        {kSubmitButton, "QPushButton", "提交"},
        {kStatusLine, "QLabel", ""},
        {kSettingsButton, "QPushButton", "设置"},
        {kClearButton, "QPushButton", "清空"},
        {kSystemRoleLabel, "QLabel", "系统角色"},
        {kSystemRoleBox, "qm::ui::SingleLineEdit", "你是一个有用的AI助手"},
        {kMultiTurnBox, "QCheckBox", "开启多轮对话"},
        {kWebSearchBox, "QCheckBox", "开启联网搜索"},
        {kDeepThinkingBox, "QCheckBox", "开启深度思考"},
    };
    // Failures are tagged with the control id, because the table loop otherwise gives no hint
    // which row failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* w = window_->item(c.id);
        ASSERT_NE(w, nullptr);
        // The class name carries its namespace, so a plain QLineEdit in place of SingleLineEdit
        // fails here.
        EXPECT_STREQ(w->metaObject()->className(), c.type);
        // control_text yields GBK bytes. from_gbk_multiline turns them back into a QString before
        // comparing with the UTF-8 literal.
        EXPECT_EQ(from_gbk_multiline(control_text(w)), utf8(c.text));
    }
    // All three option boxes start unchecked on a fresh settings directory.
    for (int id : {kMultiTurnBox, kWebSearchBox, kDeepThinkingBox}) EXPECT_FALSE(is_checked(window_->item(id)));
    EXPECT_TRUE(window_->item<QPlainTextEdit>(kOutputBox)->isReadOnly());
    EXPECT_EQ(window_->item(kSystemRoleBox)->toolTip(), utf8("输入系统角色为此次会话定下的背景"));
    EXPECT_EQ(window_->item(kSystemRoleLabel)->toolTip(),
              utf8("系统角色可以为此次会话提供背景信息，从而让会话更加精准"));
    EXPECT_EQ(window_->windowTitle(), utf8("DeepSeek AI助手——使用本地部署DeepSeek"));
    // The backend field is flipped directly and update_title is called by hand; the title then
    // names the cloud backend.
    settings_->use_local_backend = 0;
    window_->update_title();
    EXPECT_EQ(window_->windowTitle(), utf8("DeepSeek AI助手——使用网络满血DeepSeek"));
}

TEST_F(MainWindowTest, EnterInTheQuestionBoxStreamsTheAnswerAndFinishes) {
    // --piece-chars 3 splits the content into three-character pieces. The answer therefore arrives
    // in several chunks, one of which spans the line break.
    open_window({"--piece-chars", "3", "--content", "流式回答第一行\n第二行"});
    test::type_text(window_->item(kQuestionBox), "你好吗");
    QTest::keyClick(window_->item(kQuestionBox), Qt::Key_Return);
    // These two checks run before any further events are processed: right after Enter the session
    // is already running and Submit carries the stop caption.
    EXPECT_TRUE(window_->session().running());
    EXPECT_EQ(submit_caption(), utf8("终止"));
    ASSERT_TRUE(finished_with("回答结束（"));
    const QString text = output();
    // The transcript block is laid out as follows: a separator line, a bracketed header ending in
    // the local marker and the question, a second separator, then the answer followed by a blank
    // line.
    EXPECT_TRUE(text.startsWith(utf8("============================\n[")));
    EXPECT_TRUE(text.contains(utf8("]本地==》你好吗\n============================\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(utf8("流式回答第一行\n第二行\n\n"))) << text.toStdString();
    EXPECT_TRUE(status().endsWith(utf8("。")));
    EXPECT_EQ(submit_caption(), utf8("提交"));
    // Once the answer is finished, the question box is emptied.
    EXPECT_EQ(window_->item<QLineEdit>(kQuestionBox)->text(), "") << "the question box is emptied";
    EXPECT_TRUE(message_seam::take_shown().empty());
}

TEST_F(MainWindowTest, CloudDeepThinkingThenAMultiTurnFollowUp) {
    const QString requests = QDir(dir_.path()).filePath("requests");
    open_window({"--reasoning", "先想一想。", "--content", "长城很长。", "--record", requests.toStdString()},
                "fake_cloud.py");
    EXPECT_EQ(window_->windowTitle(), utf8("DeepSeek AI助手——使用网络满血DeepSeek"));
    QTest::mouseClick(window_->item(kDeepThinkingBox), Qt::LeftButton);
    QTest::mouseClick(window_->item(kMultiTurnBox), Qt::LeftButton);
    // The two clicks together raise exactly one message, the multi-turn notice. take_shown also
    // empties the record, so later checks start clean.
    ASSERT_EQ(message_seam::take_shown().size(), 1u) << "the multi-turn notice";

    // Both rounds get the same reasoning and content from the server. Only the question differs.
    for (const char* question : {"介绍长城", "它有多长"}) {
        SCOPED_TRACE(question);
        test::type_text(window_->item(kQuestionBox), question);
        QTest::keyClick(window_->item(kQuestionBox), Qt::Key_Return);
        // Each round waits for the finished status before typing the next question, because Enter
        // is ignored while an answer runs.
        ASSERT_TRUE(finished_with("回答结束（"));
        // Rendered (the default), the answer starts a line of its own below the reasoning.
        EXPECT_TRUE(output().endsWith(utf8("]满血==》") + utf8(question) +
                                      utf8("\n============================\n先想一想。\n长城很长。\n\n")))
            << output().toStdString();
        // The token details follow the time, and the whole line stays readable.
        EXPECT_TRUE(status().contains(utf8("秒）, 提示token详情:"))) << status().toStdString();
        // The status must end with the closing bracket and full stop after the token details.
        EXPECT_TRUE(status().endsWith(utf8("）。")));
        auto* line = window_->item<QLabel>(kStatusLine);
        // The rendered width of the status text must fit inside the label, so the end of the line
        // is not clipped.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(status()), line->width());
    }
    // Exactly two headers means each question started its own block and the transcript was not
    // cleared between rounds.
    EXPECT_EQ(output().count(utf8("============================\n[")), 2);

    // The follow-up carries the first question and its answer, and asks the reasoner.
    QFile second(QDir(requests).filePath("0002.http"));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    const QString body = QString::fromUtf8(second.readAll());
    // With deep thinking checked, the request names the reasoner model.
    EXPECT_TRUE(body.contains("\"deepseek-reasoner\"")) << body.toStdString();
    EXPECT_TRUE(body.contains(utf8("介绍长城")));
    // An assistant role in the body shows that the first answer was sent back as history.
    EXPECT_TRUE(body.contains("\"assistant\""));
    EXPECT_TRUE(body.contains(utf8("它有多长")));
}

TEST_F(MainWindowTest, EnterInTheSystemRoleBoxSubmitsTheQuestion) {
    open_window({});
    // set_control_text takes GBK bytes, which is why the question is wrapped in gbk() here and
    // throughout.
    set_control_text(window_->item(kQuestionBox), gbk("系统角色回车"));
    // Key_Enter (the keypad key) is used here, not Return, so both keys are shown to submit. The
    // question box's text is what gets asked.
    QTest::keyClick(window_->item(kSystemRoleBox), Qt::Key_Enter);
    ASSERT_TRUE(finished_with("回答结束（"));
    EXPECT_TRUE(output().contains(utf8("You asked: 系统角色回车")));
}

TEST_F(MainWindowTest, StopMidStreamEndsStoppedWhileEnterDoesNotStop) {
    // The test never creates this file. The scenario makes the server wait for it before writing
    // the second piece, for up to 60 seconds, so the stream stays held after the first piece.
    const QString gate = QDir(dir_.path()).filePath("gate");
    const std::string scenario = R"({"default": {"content": ["前半段", "后半段"], "gate": {"file": ")" +
                                 gate.toStdString() + R"(", "before_write": 1, "timeout_ms": 60000}}})";
    open_window({"--scenario-json", scenario});
    set_control_text(window_->item(kQuestionBox), gbk("停下"));
    QTest::mouseClick(window_->item(kSubmitButton), Qt::LeftButton);
    // Waiting for the first piece makes sure the stop below lands mid-stream and not before the
    // answer starts.
    ASSERT_TRUE(process_until([&] { return output().contains(utf8("前半段")); }));
    QTest::keyClick(window_->item(kQuestionBox), Qt::Key_Return);  // ignored while running
    EXPECT_TRUE(window_->session().running());
    // While running, Submit works as Stop; this second click ends the answer.
    QTest::mouseClick(window_->item(kSubmitButton), Qt::LeftButton);
    ASSERT_TRUE(finished_with("回答被终止（"));
    EXPECT_FALSE(output().contains(utf8("后半段")));
    // A stopped answer still closes its block with a blank line.
    EXPECT_TRUE(output().endsWith("\n\n"));
    EXPECT_EQ(submit_caption(), utf8("提交"));
    EXPECT_TRUE(message_seam::take_shown().empty()) << "a stop shows no message";
}

TEST_F(MainWindowTest, EscapeNeverClosesTheWindow) {
    open_window({});
    // Escape goes to each focusable kind of control in turn, then to the window itself.
    for (int id : {kQuestionBox, kOutputBox, kSystemRoleBox, kMultiTurnBox, kSubmitButton}) {
        QTest::keyClick(window_->item(id), Qt::Key_Escape);
    }
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    EXPECT_TRUE(window_->isVisible());
    // The question box was empty, so none of these keys started a session either.
    EXPECT_FALSE(window_->session().running()) << "an empty question starts nothing";
}

TEST_F(MainWindowTest, MenuToggleWritesSaveMsgAtOnce) {
    open_window({});
    // The "absent" default tells a missing key apart from a stored "0".
    auto read_ini = [&] { return settings_->read_setting("setting", "save_msg", "absent"); };
    // On a fresh directory the item starts unchecked, so the passes write 1, then 0, then 1.
    for (const char* expected : {"1", "0", "1"}) {
        bool was_checked = false;
        // Picks the item from the real pop-up menu, as a user would.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions()) {
                // Items are found by the command number in their data, not by their text.
                if (a->data().toInt() == kCmdSaveMessages) {
                    was_checked = a->isChecked();
                    menu->setActiveAction(a);
                }
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // The point (5, 5) lies on the window's own area, not on a control.
        QTest::mouseClick(window_.get(), Qt::RightButton, {}, QPoint(5, 5));
        // was_checked is the state before the pick, so it must be the opposite of the value now
        // expected.
        EXPECT_EQ(was_checked, std::string(expected) == "0");
        // Both the INI file and the in-memory field change at once, without the window being
        // closed.
        EXPECT_EQ(read_ini(), expected);
        EXPECT_EQ(settings_->save_msg, std::atoi(expected));
    }
}

TEST_F(MainWindowTest, OptionsMenuOnlyOnTheWindowsOwnArea) {
    open_window({});
    // Closes the menu if one popped up; reports whether it did.
    auto menu_after_right_click = [&](QWidget* target, QPoint at) {
        bool fired = false, popped = false;
        QTimer::singleShot(0, [&] {
            fired = true;
            if (QWidget* menu = QApplication::activePopupWidget()) {
                popped = true;
                menu->close();
            }
        });
        QTest::mouseClick(target, Qt::RightButton, {}, at);
        // The menu has already been closed by the timer when this returns, so the next case starts
        // with no popup.
        process_until([&] { return fired; });
        return popped;
    };
    struct Case {
        int id;
        bool menu;
    } cases[] = {
        {0, true},  // the window itself
        {kSystemRoleLabel, true},
        {kStatusLine, true},
        {kSubmitButton, false},
        {kClearButton, false},
        {kMultiTurnBox, false},
        {kDeepThinkingBox, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Id 0 stands for the window itself. Controls are clicked at (3, 3), inside their own
        // area.
        QWidget* target = c.id ? window_->item(c.id) : window_.get();
        EXPECT_EQ(menu_after_right_click(target, c.id ? QPoint(3, 3) : QPoint(5, 5)), c.menu);
    }
}

TEST_F(MainWindowTest, OptionsMenuItemsInOrder) {
    open_window({});
    // The menu is built without being shown and deleted by the unique_ptr.
    std::unique_ptr<QMenu> menu(window_->create_options_menu(nullptr));
    QStringList texts;
    // Separators are written as "-", so the grouping is checked along with the order.
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(texts,
              (QStringList{utf8("保留每次会话记录"), utf8("自动换行"), utf8("历史会话记录..."), "-",
                           utf8("高级参数设置..."), "-", utf8("联网搜索设置..."), utf8("设置联网搜索系统角色提示语..."),
                           "-", utf8("渲染Markdown"), "-", utf8("关于...")}));
}

// "自动换行" wraps the transcript and the prompt editor, is on by default and
// is kept in the INI file at once.
TEST_F(MainWindowTest, WordWrapToggleWrapsTheTranscriptAndThePromptEditor) {
    open_window({});
    auto* output = window_->item<QPlainTextEdit>(kOutputBox);
    // A fresh menu is built for each check, so the item's state reflects the setting at that
    // moment.
    auto wrap_checked = [&] {
        std::unique_ptr<QMenu> menu(window_->create_options_menu(nullptr));
        for (QAction* a : menu->actions()) {
            if (a->data().toInt() == kCmdWordWrap) return a->isCheckable() && a->isChecked();
        }
        ADD_FAILURE() << "no word-wrap item";
        return false;
    };
    // The prompt editor as it opens now: its wrap mode.
    auto prompt_wraps = [&] {
        bool wraps = false;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            auto* editor = dialog->findChild<QPlainTextEdit*>("1038");
            ASSERT_NE(editor, nullptr);
            wraps = editor->lineWrapMode() == QPlainTextEdit::WidgetWidth;
            dialog->close();
        });
        window_->run_command(kCmdSearchPrompt);
        return wraps;
    };
    EXPECT_EQ(output->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(wrap_checked());
    EXPECT_TRUE(prompt_wraps());

    // The first toggle turns wrapping off for both the transcript and the editor.
    window_->run_command(kCmdWordWrap);
    EXPECT_EQ(output->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Unwrapped, the transcript always shows its horizontal scroll bar.
    EXPECT_EQ(output->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(wrap_checked());
    EXPECT_FALSE(prompt_wraps());
    EXPECT_EQ(settings_->read_setting("setting", "word_wrap", "absent"), "0");

    // A later start keeps the choice.
    RecordingStartupMessages messages;
    // A second store on the same directory, with a second window, reads the INI afresh; the
    // unwrapped choice survives the restart.
    SettingsStore again(settings_->exe_dir);
    again.startup(messages);
    MainWindow second(again);
    EXPECT_EQ(second.item<QPlainTextEdit>(kOutputBox)->lineWrapMode(), QPlainTextEdit::NoWrap);

    // Toggling again restores width wrapping and writes "1".
    window_->run_command(kCmdWordWrap);
    EXPECT_EQ(output->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(settings_->read_setting("setting", "word_wrap", "absent"), "1");
}

// Every item of the options menu shows its key, and the key does the item's
// work from the question box, with no menu open.
TEST_F(MainWindowTest, EveryMenuItemHasAShortcutThatWorksWithoutTheMenu) {
    open_window({});
    // Shortcuts only reach an active window, so activation is awaited first.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    const struct {
        int command;
        const char* keys;
        const char* dialog_title;  // null: no dialog
    } cases[] = {
        {kCmdSaveMessages, "Ctrl+K", nullptr},
        {kCmdWordWrap, "Alt+Z", nullptr},
        {kCmdHistory, "Ctrl+H", "历史会话记录"},
        {kCmdApiParameters, "Ctrl+,", "高级API参数设置"},
        {kCmdSearchSettings, "Ctrl+Shift+F", "联网搜索设置（使用博查搜索引擎）"},
        {kCmdSearchPrompt, "Ctrl+Shift+P", "编写自己的联网搜索Prompt"},
        {kCmdRenderMarkdown, "Alt+M", nullptr},
        {kCmdAbout, "F1", "关于 Quillmate"},
    };
    std::unique_ptr<QMenu> menu(window_->create_options_menu(nullptr));
    int items = 0;
    // Every non-separator item needs a shortcut, and their number must match the table. A new item
    // without a case therefore fails here.
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        ++items;
        EXPECT_FALSE(a->shortcut().isEmpty()) << a->text().toStdString();
    }
    EXPECT_EQ(items, static_cast<int>(std::size(cases)));

    QWidget* question = window_->item(kQuestionBox);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const QKeySequence keys(QString::fromLatin1(c.keys));
        bool shown = false;
        for (QAction* a : menu->actions()) {
            // The key shown in the menu for this command must equal the sequence that is about to
            // be pressed.
            if (a->data().toInt() == c.command) shown = a->shortcut() == keys;
        }
        EXPECT_TRUE(shown) << "the menu shows the key";

        // The keys go to the window again once the dialog of the case before has gone.
        window_->activateWindow();
        ASSERT_TRUE(process_until([&] { return QGuiApplication::focusWindow() == window_->windowHandle(); }));
        question->setFocus();
        QString title;
        // For commands that open a dialog, the timer records the modal's title and closes it,
        // which lets keySequence return.
        if (c.dialog_title) {
            QTimer::singleShot(0, [&] {
                QWidget* dialog = QApplication::activeModalWidget();
                ASSERT_NE(dialog, nullptr);
                title = dialog->windowTitle();
                dialog->close();
            });
        }
        // The values are read before the keys are pressed, so the toggles are checked as changed
        // whatever value they held.
        const std::string save_msg = settings_->read_setting("setting", "save_msg", "absent");
        const std::string word_wrap = settings_->read_setting("setting", "word_wrap", "absent");
        const std::string render_markdown = settings_->read_setting("setting", "render_markdown", "absent");
        // The keys go to the question box, with no menu open.
        QTest::keySequence(question, keys);
        if (c.dialog_title) {
            EXPECT_EQ(title, utf8(c.dialog_title));
        }
        if (c.command == kCmdSaveMessages) {
            EXPECT_NE(settings_->read_setting("setting", "save_msg", "absent"), save_msg);
        }
        if (c.command == kCmdWordWrap) {
            EXPECT_NE(settings_->read_setting("setting", "word_wrap", "absent"), word_wrap);
        }
        if (c.command == kCmdRenderMarkdown) {
            EXPECT_NE(settings_->read_setting("setting", "render_markdown", "absent"), render_markdown);
        }
    }
}

// The Menu key and Shift+F10 open the options menu from a control without a
// context menu of its own; an edit box opens its own menu instead.
TEST_F(MainWindowTest, MenuKeyAndShiftF10OpenTheOptionsMenuFromTheKeyboard) {
    open_window({});
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // Which menu popped up after the keys: the options menu, another, or none.
    enum class Popped { None, Options, Other };
    // The keys go to the window that has the keyboard focus: the window
    // again, once a menu of the case before has gone.
    auto back_to_the_window = [&] {
        window_->activateWindow();
        return process_until([&] { return QGuiApplication::focusWindow() == window_->windowHandle(); });
    };
    // Returns which popup, if any, the keys opened from the given control. The focus is moved
    // there after the window is active again.
    auto menu_after = [&](QWidget* focus, const QKeySequence& keys) {
        EXPECT_TRUE(back_to_the_window());
        focus->setFocus();
        Popped popped = Popped::None;
        // Armed last: it runs inside the menu's own loop, or just after the keys.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            popped = Popped::Other;
            for (QAction* a : menu->actions()) {
                // The options menu is recognised by its history item. Any other popup, such as an
                // edit box's own menu, counts as Other.
                if (a->data().toInt() == kCmdHistory) popped = Popped::Options;
            }
            menu->close();
        });
        QTest::keySequence(focus, keys);
        // Events are processed after the keys, so the timer runs even when no menu opened.
        QCoreApplication::processEvents();
        return popped;
    };
    const struct {
        int id;
        Popped expected;
    } cases[] = {
        {kSubmitButton, Popped::Options}, {kMultiTurnBox, Popped::Options}, {kSettingsButton, Popped::Options},
        {kQuestionBox, Popped::Other},    {kOutputBox, Popped::Other},      {kSystemRoleBox, Popped::Other},
    };
    // Both keyboard routes are tried on every control in the table.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(keys.toString().toStdString() + " on " + std::to_string(c.id));
            EXPECT_EQ(menu_after(window_->item(c.id), keys), c.expected);
        }
    }
    // A command chosen from the menu opened by the keyboard is carried out.
    ASSERT_TRUE(back_to_the_window());
    // From Submit, the Menu key opens the options menu. The timer picks save-messages and confirms
    // it with Return.
    window_->item(kSubmitButton)->setFocus();
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) {
            if (a->data().toInt() == kCmdSaveMessages) menu->setActiveAction(a);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::keyClick(window_->item(kSubmitButton), Qt::Key_Menu);
    // save_msg has not been toggled before in this test, so one pick writes "1".
    EXPECT_EQ(settings_->read_setting("setting", "save_msg", "absent"), "1");
}

TEST_F(MainWindowTest, AboutBoxShowsTheVersionLine) {
    open_window({});
    QStringList labels;
    QString caption;
    QTimer::singleShot(0, [&] {
        QWidget* about = QApplication::activeModalWidget();
        ASSERT_NE(about, nullptr);
        caption = about->windowTitle();
        // All label texts are gathered, so the version line can be found wherever it sits.
        for (auto* l : about->findChildren<QLabel*>()) labels << l->text();
        // Clicking the button named "1" closes the box, so run_command returns.
        QTest::mouseClick(about->findChild<QPushButton*>("1"), Qt::LeftButton);
    });
    window_->run_command(kCmdAbout);
    EXPECT_EQ(caption, utf8("关于 Quillmate"));
    EXPECT_TRUE(labels.contains(utf8("Quillmate 1.0 版")));
}

TEST_F(MainWindowTest, CheckBoxHandlersNoticeAndModel) {
    open_window({});
    QTest::mouseClick(window_->item(kMultiTurnBox), Qt::LeftButton);
    auto shown = message_seam::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, ui::MessageIcon::Warning);
    // The notice text is compared as GBK bytes with CR LF line breaks.
    EXPECT_TRUE(shown[0].text.starts_with(gbk("注意：开启多轮对话后，\r\n")));
    QTest::mouseClick(window_->item(kMultiTurnBox), Qt::LeftButton);
    EXPECT_TRUE(message_seam::take_shown().empty()) << "unchecking says nothing";

    // Each click on deep thinking switches the cloud model between the reasoner and the chat
    // model.
    QTest::mouseClick(window_->item(kDeepThinkingBox), Qt::LeftButton);
    EXPECT_EQ(settings_->cloud_model, "deepseek-reasoner");
    QTest::mouseClick(window_->item(kDeepThinkingBox), Qt::LeftButton);
    EXPECT_EQ(settings_->cloud_model, "deepseek-chat");
}

TEST_F(MainWindowTest, SettingsRoundTripChecksDeepThinkingAndRetitles) {
    open_window({});
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        // The backend dialog is identified by the object name "129".
        ASSERT_EQ(dialog->objectName(), "129");
        QTest::mouseClick(find_control(dialog, 1012), Qt::LeftButton);  // the cloud backend
        auto* model = qobject_cast<QComboBox*>(find_control(dialog, 1010));
        ASSERT_NE(model, nullptr);
        model->setCurrentIndex(model->findText("deepseek-reasoner"));
        set_control_text(find_control(dialog, 1006), "sk-test");
        // The changes only take effect after control 1 is clicked; the checks below depend on
        // them.
        QTest::mouseClick(find_control(dialog, 1), Qt::LeftButton);
    });
    QTest::mouseClick(window_->item(kSettingsButton), Qt::LeftButton);
    // Accepting with the reasoner model checks deep thinking and retitles the window for the cloud
    // backend.
    EXPECT_TRUE(is_checked(window_->item(kDeepThinkingBox)));
    EXPECT_EQ(window_->windowTitle(), utf8("DeepSeek AI助手——使用网络满血DeepSeek"));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(QByteArray::fromStdString(settings_->backend_settings_path()))));
    // A restart starts unchecked although the stored model is still the reasoner.
    window_.reset();
    SettingsStore reread(QFile::encodeName(dir_.path()).toStdString());
    RecordingStartupMessages messages;
    reread.startup(messages);
    EXPECT_EQ(reread.cloud_model, "deepseek-reasoner");
    MainWindow again(reread);
    // The stored model is still the reasoner, yet a new window starts with deep thinking
    // unchecked.
    EXPECT_FALSE(is_checked(again.item(kDeepThinkingBox)));
    EXPECT_EQ(again.windowTitle(), utf8("DeepSeek AI助手——使用网络满血DeepSeek"));
}

TEST_F(MainWindowTest, EmptyTranscriptShowsAHintThatIsNeverItsText) {
    open_window({"--content", "答"});
    auto* box = window_->item<QPlainTextEdit>(kOutputBox);
    // The placeholder names the backend and model and mentions the shortcut keys, but it is not
    // document text.
    const QString local_hint = box->placeholderText();
    EXPECT_TRUE(local_hint.startsWith(utf8("当前使用：本地部署Deepseek，模型 deepseek-r1:7b\n")))
        << local_hint.toStdString();
    EXPECT_TRUE(local_hint.contains("Ctrl+H"));
    EXPECT_TRUE(local_hint.contains("Ctrl+,"));
    EXPECT_EQ(box->toPlainText(), "");
    // Selecting all in the empty box selects nothing, which shows the hint is not part of the
    // text.
    box->selectAll();
    EXPECT_EQ(box->textCursor().selectedText(), "");

    set_control_text(window_->item(kQuestionBox), gbk("一"));
    QTest::keyClick(window_->item(kQuestionBox), Qt::Key_Return);
    ASSERT_TRUE(finished_with("回答结束（"));
    EXPECT_FALSE(output().contains(utf8("当前使用"))) << "the hint is not part of the transcript";

    // Another backend and model change the hint; [清空] brings it back.
    settings_->use_local_backend = 0;
    settings_->cloud_api_key.clear();
    QTest::mouseClick(window_->item(kDeepThinkingBox), Qt::LeftButton);
    EXPECT_TRUE(box->placeholderText().startsWith(
        utf8("当前使用：网络满血版Deepseek，模型 deepseek-reasoner（还没有填写 API Key")))
        << box->placeholderText().toStdString();
    // Clear empties the transcript, and the hint shows again.
    QTest::mouseClick(window_->item(kClearButton), Qt::LeftButton);
    EXPECT_EQ(output(), "");
    EXPECT_FALSE(box->placeholderText().isEmpty());
}

TEST_F(MainWindowTest, SubmitWithoutACloudKeySendsNothingAndOpensTheSettings) {
    open_window({}, "fake_cloud.py");
    // The key is cleared after the window is built, so it is the submit itself that finds no key.
    settings_->cloud_api_key.clear();
    QString dialog_seen;
    // The timer rejects the settings dialog that the submit opens, so keyClick returns.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        dialog_seen = dialog->objectName();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    set_control_text(window_->item(kQuestionBox), gbk("问题"));
    QTest::keyClick(window_->item(kQuestionBox), Qt::Key_Return);
    EXPECT_EQ(dialog_seen, "129");
    EXPECT_FALSE(window_->session().running());
    // Exactly one message is shown, nothing is sent, and the question stays in the box for a
    // second try.
    const auto shown = message_seam::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, missing_cloud_key_text());
    EXPECT_EQ(control_text(window_->item(kQuestionBox)), gbk("问题"));
    EXPECT_EQ(output(), "");
}

TEST_F(MainWindowTest, ClearEmptiesTheTranscript) {
    open_window({});
    set_control_text(window_->item(kQuestionBox), gbk("一"));
    QTest::keyClick(window_->item(kQuestionBox), Qt::Key_Return);
    ASSERT_TRUE(finished_with("回答结束（"));
    // One finished exchange leaves one entry in the local history before Clear.
    ASSERT_EQ(window_->session().local_history().size(), 1u);
    QTest::mouseClick(window_->item(kClearButton), Qt::LeftButton);
    EXPECT_EQ(output(), "");
}

TEST_F(MainWindowTest, AppendedPiecesKeepTextExactFollowTheEndAndLeaveTheReader) {
    open_window({});
    auto* box = window_->item<QPlainTextEdit>(kOutputBox);
    QScrollBar* bar = box->verticalScrollBar();
    // A CR LF pair split between pieces is one line break; lone LF stays one.
    window_->append_output(gbk("第一行\r"));
    window_->append_output(gbk("\n第二行\n"));
    EXPECT_EQ(output(), utf8("第一行\n第二行\n"));
    EXPECT_EQ(to_gbk_multiline(box->toPlainText()), gbk("第一行\r\n第二行\r\n"));
    // Two hundred lines give the scroll bar a range to test against.
    for (int line = 0; line < 200; ++line) window_->append_output(gbk("流式\r\n"));
    // Events are processed so the layout can update the scroll range before it is read.
    QCoreApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the view follows the end";

    // A reader who scrolled up and selected text keeps both.
    bar->setValue(0);
    QTextCursor selection(box->document());
    selection.setPosition(0);
    selection.setPosition(3, QTextCursor::KeepAnchor);
    box->setTextCursor(selection);
    for (int line = 0; line < 50; ++line) window_->append_output(gbk("又一行\r\n"));
    QCoreApplication::processEvents();
    // The appends move neither the scroll position nor the selection, yet every line was still
    // appended.
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(box->textCursor().selectedText(), utf8("第一行"));
    EXPECT_TRUE(output().endsWith(utf8("流式\n") + utf8("又一行\n").repeated(50)));

    // Back at the bottom, the view follows again.
    bar->setValue(bar->maximum());
    window_->append_output(gbk("末行\r\n"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MainWindowTest, ResizeStretchesTheOutputAndKeepsButtonsInTheCorner) {
    open_window({});
    const QSize designed = window_->size();
    // The designed size is also the minimum size.
    EXPECT_EQ(window_->minimumSize(), designed);
    auto rect = [&](int id) { return window_->item(id)->geometry(); };
    const QRect output0 = rect(kOutputBox), question0 = rect(kQuestionBox), submit0 = rect(kSubmitButton);
    const QRect settings0 = rect(kSettingsButton), clear0 = rect(kClearButton), deep0 = rect(kDeepThinkingBox);
    const QRect status0 = rect(kStatusLine), role0 = rect(kSystemRoleBox), label0 = rect(kSystemRoleLabel);
    // Growing by 200 by 150: the output box stretches both ways and the question box widens.
    // Submit moves right, and the bottom-right buttons move in both directions. The status line
    // and role box move down and widen, while the label only moves down.
    window_->resize(designed + QSize(200, 150));
    EXPECT_EQ(rect(kOutputBox), output0.adjusted(0, 0, 200, 150));
    EXPECT_EQ(rect(kQuestionBox), question0.adjusted(0, 0, 200, 0));
    EXPECT_EQ(rect(kSubmitButton), submit0.translated(200, 0));
    EXPECT_EQ(rect(kSettingsButton), settings0.translated(200, 150));
    EXPECT_EQ(rect(kClearButton), clear0.translated(200, 150));
    EXPECT_EQ(rect(kDeepThinkingBox), deep0.translated(200, 150));
    EXPECT_EQ(rect(kStatusLine), status0.adjusted(0, 150, 200, 150));
    EXPECT_EQ(rect(kSystemRoleBox), role0.adjusted(0, 150, 200, 150));
    EXPECT_EQ(rect(kSystemRoleLabel), label0.translated(0, 150));
    // Asking for less than the minimum is clamped to the designed size, and the layout returns to
    // its first positions.
    window_->resize(designed - QSize(300, 200));
    EXPECT_EQ(window_->size(), designed);
    EXPECT_EQ(rect(kOutputBox), output0);
    EXPECT_EQ(rect(kSettingsButton), settings0);

    // Nothing moves while minimised; a size changed meanwhile is arranged on restoring.
    window_->showMinimized();
    window_->resize(designed + QSize(100, 50));
    EXPECT_EQ(rect(kOutputBox), output0);
    window_->showNormal();
    EXPECT_EQ(rect(kOutputBox), output0.adjusted(0, 0, 100, 50));
    EXPECT_EQ(rect(kSettingsButton), settings0.translated(100, 50));
}

TEST_F(MainWindowTest, ClosingMidAnswerStopsAndJoinsTheWorker) {
    // The test never creates this gate file, so after the first piece the stream hangs until the
    // window closes.
    const QString gate = QDir(dir_.path()).filePath("never");
    const std::string scenario = R"({"default": {"content": ["开头", "永远不来"], "gate": {"file": ")" +
                                 gate.toStdString() + R"(", "before_write": 1, "timeout_ms": 60000}}})";
    open_window({"--scenario-json", scenario});
    set_control_text(window_->item(kQuestionBox), gbk("关闭"));
    QTest::keyClick(window_->item(kQuestionBox), Qt::Key_Return);
    ASSERT_TRUE(process_until([&] { return output().contains(utf8("开头")); }));
    // Closing mid-answer is accepted. The session is no longer running by the time close returns,
    // and no message is shown.
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->session().running());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(message_seam::take_shown().empty());
    window_.reset();  // destroying after the close is clean as well
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
using namespace qm::ui;
namespace {

TEST_F(MainWindowTest, AnyCloudModelIsSentAsChosenWithDeepThinkingDisabled) {
    const QString requests = QDir(dir_.path()).filePath("requests");
    // The model is set before the window is built. A name outside the built-in pair leaves deep
    // thinking disabled.
    settings_->cloud_model = "Org/Model-7B:free";
    open_window({"--reasoning", "先想。", "--content", "答。", "--record", requests.toStdString()}, "fake_cloud.py");
    EXPECT_FALSE(window_->item(kDeepThinkingBox)->isEnabled());
    set_control_text(window_->item(kQuestionBox), gbk("问"));
    QTest::keyClick(window_->item(kQuestionBox), Qt::Key_Return);
    ASSERT_TRUE(finished_with("回答结束（"));
    // The server's reasoning is still shown before the answer.
    EXPECT_TRUE(output().endsWith(utf8("先想。\n答。\n\n"))) << "the host's reasoning still shows first";
    QFile first(QDir(requests).filePath("0001.http"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    // The model name goes out exactly as chosen.
    EXPECT_TRUE(first.readAll().contains("\"model\":\"Org/Model-7B:free\""));

    // Back to a built-in model through the dialog: the box switches again.
    auto choose = [&](const char* model) {
        QTimer::singleShot(0, [&, model] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            qobject_cast<QComboBox*>(find_control(dialog, 1010))->setEditText(QString::fromUtf8(model));
            QTest::mouseClick(find_control(dialog, 1), Qt::LeftButton);
        });
        QTest::mouseClick(window_->item(kSettingsButton), Qt::LeftButton);
    };
    // Choosing the reasoner enables deep thinking and checks it.
    choose("deepseek-reasoner");
    EXPECT_TRUE(window_->item(kDeepThinkingBox)->isEnabled());
    EXPECT_TRUE(is_checked(window_->item(kDeepThinkingBox)));
    // A different non-built-in name disables the box again and is stored exactly as typed.
    choose("glm-4");
    EXPECT_FALSE(window_->item(kDeepThinkingBox)->isEnabled());
    EXPECT_EQ(settings_->cloud_model, "glm-4");
}

}  // namespace
}  // namespace qm::test
