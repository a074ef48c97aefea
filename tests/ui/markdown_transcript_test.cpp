// Answers rendered as Markdown in the main window's transcript: streamed in
// awkward pieces they end as the whole answer rendered at once; nothing in an
// answer is loaded or run; the option off keeps the plain transcript; copying
// gives what each action says.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "app/settings_store.h"
#include "app/startup_messages.h"
#include "ui/gbk_text.h"
#include "ui/main_window.h"
#include "ui/markdown_transcript.h"
#include "ui/window_templates.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

using ui::from_gbk_multiline;
using ui::MainWindow;
using ui::to_gbk_multiline;

// Drives MainWindow's transcript through the calls a chat session makes and checks what the output
// box ends up holding. The fixture gives each test a SettingsStore in a fresh temporary directory,
// started with QuietMessages, and open_window builds any number of windows over that one store, so
// an option one window writes is what the store reads back. stream writes the header with
// append_output, optional reasoning with append_answer(..., true), the answer in pieces with
// append_answer(..., false), then a closing blank line with append_output that ends the exchange.
// Tests mostly compare plain text and toHtml between windows fed the same answer differently.
class QuietMessages : public StartupMessages {
public:
    void show_message(const std::string&) override {}
};

// Three header lines; the answer's first block therefore follows them, and tests expect the last
// equals-sign line to precede the rendered answer directly.
const char* const kHeader =
    "============================\r\n[2025-01-01 12:00:00]本地==》问题\r\n============================\r\n";

// Heading, list, table, fenced code, quote, rule, inline styles and a link.
const char* const kAnswer =
    "## 安装步骤\r\n\r\n1. **准备**：`apt` 安装依赖\r\n2. 编译 ~~旧法~~\r\n\r\n"
    "| 名称 | 版本 |\r\n|:--|--:|\r\n| cmark | 0.29 |\r\n| Qt | 6 |\r\n\r\n"
    "```cpp\r\nint main() {\r\n\r\n    return 0;\r\n}\r\n```\r\n\r\n> 提示：看 [文档](https://example.org/doc)\r\n\r\n"
    "---\r\n\r\n结束。";

class MarkdownTranscriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a valid directory the store would have no place for its INI file, so the test
        // stops here.
        ASSERT_TRUE(dir_.isValid());
        settings_ = std::make_unique<SettingsStore>(QFile::encodeName(dir_.path()).toStdString());
        QuietMessages messages;
        // Startup runs once per test, before any window is opened over the store.
        settings_->startup(messages);
    }

    std::unique_ptr<MainWindow> open_window() {
        auto window = std::make_unique<MainWindow>(*settings_);
        // A fixed size gives a known layout, which the click and context-menu tests rely on when
        // turning text positions into points.
        window->resize(900, 700);
        return window;
    }
    // Tests use the result unchecked, so the window is assumed to always have this box.
    static QPlainTextEdit* box(MainWindow& w) { return w.item<QPlainTextEdit>(ui::kOutputBox); }

    // One exchange as the chat session shows it, the answer cut into pieces
    // after the given numbers of characters (never inside one character).
    static void stream(MainWindow& w, const std::string& utf8_answer, std::vector<int> cuts,
                       const char* reasoning = nullptr) {
        w.append_output(gbk(kHeader));
        if (reasoning) w.append_answer(gbk(reasoning), true);
        const QString answer = QString::fromUtf8(utf8_answer);
        int from = 0;
        // Appending the length makes the loop emit the tail. Cuts not past the previous one are
        // skipped, so zero, repeated or unsorted cuts never send an empty piece: 10 characters
        // with cuts {3, 3, 1} send [0,3) then [3,10).
        cuts.push_back(static_cast<int>(answer.size()));
        for (int cut : cuts) {
            if (cut <= from) continue;
            // Positions count QString code units, so a cut inside a surrogate pair would split a
            // character; these answers hold only single-unit characters.
            w.append_answer(utf8_to_ansi(answer.mid(from, cut - from).toStdString()), false);
            from = cut;
        }
        w.append_output("\r\n\r\n");
    }

    QTemporaryDir dir_;
    std::unique_ptr<SettingsStore> settings_;
};

// Counts QString code units like stream's cuts, not UTF-8 bytes; gives -1 when the part is absent.
int offset_of(const char* text, const char* part) {
    return static_cast<int>(QString::fromUtf8(text).indexOf(QString::fromUtf8(part)));
}

TEST_F(MarkdownTranscriptTest, StreamedInAwkwardPiecesEndsAsTheWholeRenderedAtOnce) {
    auto whole = open_window();
    // The answer in one piece is the reference every streamed variant must match.
    stream(*whole, kAnswer, {});
    const QString expected_html = box(*whole)->document()->toHtml();
    const QString expected_text = box(*whole)->toPlainText();
    EXPECT_TRUE(expected_text.contains(QString::fromUtf8("安装步骤\n\n  1. 准备：apt 安装依赖\n  2. 编译 旧法\n\n")))
        << expected_text.toStdString();
    EXPECT_TRUE(expected_text.contains(QString::fromUtf8("int main() {\n\n    return 0;\n}\n")));
    EXPECT_FALSE(expected_text.contains(QString::fromUtf8("```")));
    EXPECT_FALSE(expected_text.contains(QString::fromUtf8("**")));
    // The trailing blank line comes from the closing append_output after the last paragraph.
    EXPECT_TRUE(expected_text.endsWith(QString::fromUtf8("结束。\n\n")));

    const int fence = offset_of(kAnswer, "```cpp");
    const int row = offset_of(kAnswer, "| cmark");
    // Each split lands where a partial piece is ambiguous. In the third, one cut falls just after
    // the opening asterisk and the next two on either side of the carriage return before item 2,
    // so that CR and its LF arrive in separate pieces. The empty entry means one character per
    // piece.
    const std::vector<std::vector<int>> splits = {
        {fence + 1, fence + 2, fence + 3},  // inside the fence marker
        {row + 3, row + 9},                 // inside a table row
        {offset_of(kAnswer, "**准备") + 1, offset_of(kAnswer, "\n2.") - 1, offset_of(kAnswer, "\n2.")},
        {},
    };
    for (std::size_t i = 0; i < splits.size(); ++i) {
        SCOPED_TRACE(i);
        auto streamed = open_window();
        std::vector<int> cuts = splits[i];
        if (cuts.empty()) {
            // Cuts at every position from 1 to size-1; stream adds the end, so each character
            // arrives alone.
            for (int c = 1; c < QString::fromUtf8(kAnswer).size(); ++c) cuts.push_back(c);  // one character each
        }
        stream(*streamed, kAnswer, cuts);
        EXPECT_EQ(box(*streamed)->toPlainText(), expected_text);
        // HTML is compared as well because formatting differences leave the plain text unchanged.
        EXPECT_EQ(box(*streamed)->document()->toHtml(), expected_html);
    }
}

TEST_F(MarkdownTranscriptTest, CompleteBlocksRenderAsTheyArriveTheRestStaysRaw) {
    auto w = open_window();
    w->append_output(gbk(kHeader));
    // The code fence is left open, so the fence line and its content must still show raw.
    w->append_answer(gbk("# 标题\r\n\r\n- 一项\r\n```py\r\nx = 1\r\n\r\n"), false);
    const QString text = box(*w)->toPlainText();
    EXPECT_TRUE(text.contains(QString::fromUtf8("\n标题\n\n- 一项\n```py\nx = 1\n"))) << text.toStdString();
    // The header fills blocks 0 to 2, so block 3 is the answer's first block.
    const QTextBlock heading = box(*w)->document()->findBlockByNumber(3);
    EXPECT_EQ(heading.text(), QString::fromUtf8("标题"));
    EXPECT_EQ(heading.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    // A list that turns loose later: the end renders the whole answer again.
    w->append_answer(gbk("```\r\n\r\n- 二项\r\n"), false);
    w->append_output("\r\n\r\n");
    auto once = open_window();
    once->append_output(gbk(kHeader));
    once->append_answer(gbk("# 标题\r\n\r\n- 一项\r\n```py\r\nx = 1\r\n\r\n```\r\n\r\n- 二项\r\n"), false);
    once->append_output("\r\n\r\n");
    EXPECT_EQ(box(*w)->document()->toHtml(), box(*once)->document()->toHtml());
}

// Security: raw HTML stays text, images are never fetched, only web links
// open, and only on a click.
TEST_F(MarkdownTranscriptTest, RawHtmlAndImagesStayInertLinksOpenOnlyOnAClick) {
    // Any fetch of a URL in the answer would show up as a connection to this server on a free
    // local port.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.serverPort());
    const std::string answer = "<img src=\"" + url + "/raw.png\"> <script>alert(1)</script>\n\n![一只猫](" + url +
                               "/cat.png)\n\n<iframe src=\"" + url +
                               "/f\"></iframe>\n\n[坏](javascript:alert(1)) [好](" + url + "/page)";
    auto w = open_window();
    // Shown and exposed so painting and mouse clicks work on real geometry.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    std::vector<QUrl> opened;
    // Links are recorded here instead of being handed on.
    w->transcript().open_link = [&](const QUrl& u) { opened.push_back(u); };
    // The cut at 7 falls inside the raw img tag.
    stream(*w, answer, {7, 30});
    const QString text = box(*w)->toPlainText();
    EXPECT_TRUE(text.contains(QString::fromStdString("<img src=\"" + url + "/raw.png\"> <script>alert(1)</script>")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("\n一只猫\n"))) << "the image's alt text";
    EXPECT_TRUE(text.contains(QString::fromUtf8("<iframe")));
    // Every part painted: nothing is fetched for it.
    box(*w)->viewport()->grab();
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(server.hasPendingConnections());

    auto click_on = [&](const char* word) {
        const int at = static_cast<int>(box(*w)->toPlainText().lastIndexOf(QString::fromUtf8(word)));
        QTextCursor c(box(*w)->document());
        c.setPosition(at);
        const QRect before = box(*w)->cursorRect(c);
        c.setPosition(at + 1);
        // Halfway between the cursor rectangles on either side of the character lands inside the
        // glyph rather than on its edge.
        const QPoint p = (before.center() + box(*w)->cursorRect(c).center()) / 2;  // the middle of the character
        QTest::mousePress(box(*w)->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseRelease(box(*w)->viewport(), Qt::LeftButton, {}, p);
    };
    click_on("坏");
    EXPECT_TRUE(opened.empty()) << "a javascript: link is no link";
    click_on("好");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QString::fromStdString(url + "/page")));
    EXPECT_EQ(connections, 0) << "the link goes to the browser, not fetched here";
}

TEST_F(MarkdownTranscriptTest, OptionOffShowsTheTranscriptByteForByte) {
    // Written before the window opens, so this window starts with rendering off.
    ASSERT_TRUE(settings_->write_int(ini::render_markdown, 0));
    auto w = open_window();
    std::string all = gbk(kHeader) + gbk("先想一想。");
    stream(*w, kAnswer, {5, 40, 41}, "先想一想。");
    // Expected bytes: header, reasoning, the answer exactly as sent with CRLFs and Markdown marks,
    // then the closing blank line.
    all += gbk(kAnswer) + "\r\n\r\n";
    EXPECT_EQ(to_gbk_multiline(box(*w)->toPlainText()), all);
    // Every block and fragment must carry default formats: no styling at all.
    for (QTextBlock b = box(*w)->document()->begin(); b.isValid(); b = b.next()) {
        EXPECT_EQ(b.blockFormat(), QTextBlockFormat());
        for (auto it = b.begin(); !it.atEnd(); ++it) EXPECT_EQ(it.fragment().charFormat(), QTextCharFormat());
    }
    // The menu item turns rendering on, at once in the INI file, for the next answer.
    std::unique_ptr<QMenu> menu(w->create_options_menu(nullptr));
    QAction* item = nullptr;
    for (QAction* a : menu->actions()) {
        // The item is found by its command id in data, not by its text.
        if (a->data().toInt() == ui::kCmdRenderMarkdown) item = a;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    w->run_command(ui::kCmdRenderMarkdown);
    // The toggle reaches the INI file at once, before any further answer.
    EXPECT_EQ(settings_->read_int(ini::render_markdown), 1);
    stream(*w, "**粗**", {});
    // The earlier plain exchange stays as it was; only the new answer is rendered.
    EXPECT_TRUE(box(*w)->toPlainText().startsWith(from_gbk_multiline(all)));
    EXPECT_TRUE(box(*w)->toPlainText().endsWith(QString::fromUtf8("==\n粗\n\n")));
}

TEST_F(MarkdownTranscriptTest, SwitchingOffMidAnswerKeepsEveryPiece) {
    auto w = open_window();
    w->append_output(gbk(kHeader));
    w->append_answer(gbk("**一**\r\n\r\n**二"), false);
    // Switched off between pieces: the finished bold line stays rendered, and the unfinished "**二"
    // and the later "**三" are kept as raw text.
    w->run_command(ui::kCmdRenderMarkdown);
    w->append_answer(gbk("**三"), false);
    w->append_output("\r\n\r\n");
    EXPECT_TRUE(box(*w)->toPlainText().endsWith(QString::fromUtf8("==\n一\n\n**二**三\n\n")))
        << box(*w)->toPlainText().toStdString();
    // Rendering is on by default here, so one toggle writes 0.
    EXPECT_EQ(settings_->read_int(ini::render_markdown), 0);
}

TEST_F(MarkdownTranscriptTest, CopyGivesPlainTextTheAnswersMarkdownAndTheCodeExactly) {
    auto w = open_window();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    stream(*w, kAnswer, {10, 100});
    QPlainTextEdit* b = box(*w);

    b->selectAll();
    // Copy after select-all must put only plain text, equal to the box's text, on the clipboard.
    QTest::keyClick(b, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_FALSE(copied->hasHtml()) << "plain text only";
    EXPECT_EQ(copied->text(), b->toPlainText());

    auto menu_texts_at = [&](const QString& word) {
        QTextCursor c(b->document());
        // One past the word's start, so the point lies inside the word.
        c.setPosition(static_cast<int>(b->toPlainText().indexOf(word)) + 1);
        std::unique_ptr<QMenu> menu(w->create_transcript_menu(b->cursorRect(c).center()));
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        // The menu is returned with its texts so its actions can still be triggered.
        return std::make_pair(std::move(menu), texts);
    };
    auto trigger = [](QMenu& menu, const char* text) {
        for (QAction* a : menu.actions()) {
            // Triggers every action whose text matches.
            if (a->text() == QString::fromUtf8(text)) a->trigger();
        }
    };
    auto [code_menu, code_texts] = menu_texts_at("return 0");
    EXPECT_TRUE(code_texts.contains(QString::fromUtf8("复制代码")));
    trigger(*code_menu, "复制代码");
    // Copying code gives the fence's content, blank line included, without fences or a trailing
    // newline.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("int main() {\n\n    return 0;\n}"));
    trigger(*code_menu, "复制回答（Markdown）");
    // Copying the answer gives its Markdown source with carriage returns removed.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(kAnswer).remove(QLatin1Char('\r')));

    auto [text_menu, text_texts] = menu_texts_at(QString::fromUtf8("安装步骤"));
    EXPECT_TRUE(text_texts.contains(QString::fromUtf8("复制回答（Markdown）")));
    EXPECT_FALSE(text_texts.contains(QString::fromUtf8("复制代码")));
    auto [header_menu, header_texts] = menu_texts_at(QString::fromUtf8("本地==》"));
    // A point in the header offers no answer copy.
    EXPECT_FALSE(header_texts.contains(QString::fromUtf8("复制回答（Markdown）"))) << "the header is no answer";
}

}  // namespace
}  // namespace qm::test
