// The history browser and its date window on the offscreen platform, over a
// database in a temporary folder filled through the store's statements.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "app/settings_store.h"
#include "app/startup_messages.h"
#include "store/msg_statements.h"
#include "tests/platform/temp_folder.h"
#include "ui/file_dialog.h"
#include "ui/gbk_text.h"
#include "ui/history/date_query_dialog.h"
#include "ui/history/history_dialog.h"
#include "ui/message_box.h"
#include "util/encoding.h"

namespace qm::test {
using namespace qm::ui;
namespace {

// Resource numbers of the history dialog's controls, looked up through find_control and control.
enum : int {
    kPrevious = 1008,
    kNext = 1010,
    kFilter = 1016,
    kList = 1017,
    kUserText = 1019,
    kSystemText = 1020,
    kKeyword = 1021,
    kFind = 1022,
    kLast = 1023,
    kFirst = 1024,
    kJump = 1025,
    kTotals = 1026,
    kUsageText = 1027,
    kPageEdit = 1028,
};

constexpr std::int64_t kFirstTime = 1700000000;  // 2023-11-14
// Every stored row uses this digest, so the answer file of each row is the same <digest>.md in the
// message folder.
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef";

// Drops startup messages so settings.startup needs no window.
class NoMessages : public StartupMessages {
public:
    void show_message(const std::string&) override {}
};

// Records the paths opened and the names proposed. ask_save_path answers with save_path and
// returns false when it is empty, as a cancelled dialog would. ask_yes_no always says yes.
class RecordingDesktop : public DesktopActions {
public:
    bool open_file(const std::string& path) override {
        opened.push_back(path);
        return true;
    }
    bool ask_save_path(const std::string& proposed, std::string& chosen) override {
        proposed_names.push_back(proposed);
        chosen = save_path;
        return !chosen.empty();
    }
    bool ask_yes_no(const std::string&, const std::string&) override { return true; }
    std::vector<std::string> opened;
    std::vector<std::string> proposed_names;
    std::string save_path;
};

class HistoryDialogTest : public ::testing::Test {
protected:
    // The seam is armed so boxes are recorded and never shown. take_shown then starts each test
    // with an empty record.
    void SetUp() override {
        NoMessages messages;
        ASSERT_TRUE(settings.startup(messages));
        message_seam::arm();
        message_seam::take_shown();
    }
    // Disarming keeps the seam from staying armed after this test.
    void TearDown() override { message_seam::disarm(); }

    // Row i: question "question i" (every tenth one about 苹果), times one
    // minute apart, prompt tokens i, completion tokens 1000 - i.
    void store_rows(int n) {
        // Example row 10: "苹果 question 10", the time kFirstTime+600, 10 prompt tokens and 990
        // completion tokens. Out of 101 rows, the keyword rows are 0, 10, …, 100, which makes 11.
        PooledConnection connection(&settings.current_database());
        ASSERT_TRUE(connection);
        // BEGIN and COMMIT on this one pooled connection make all the inserts a single
        // transaction.
        ASSERT_TRUE(connection->execute({"BEGIN", {}}));
        for (int i = 0; i < n; ++i) {
            std::string question = (i % 10 == 0 ? gbk("苹果 ") : std::string()) + "question " + std::to_string(i);
            TokenCounts counts;
            counts.prompt_tokens = static_cast<std::uint64_t>(i);
            counts.completion_tokens = static_cast<std::uint64_t>(1000 - i);
            counts.prompt_cache_hit_tokens = 7;
            ASSERT_TRUE(connection->execute(insert_exchange_statement(question, gbk("系统") + std::to_string(i),
                                                                      kDigest, kFirstTime + 60 * i, counts)));
        }
        ASSERT_TRUE(connection->execute({"COMMIT", {}}));
    }

    static std::string text_of(QWidget* dialog, int id) { return control_text(find_control(dialog, id)); }
    static bool enabled(QWidget* dialog, int id) { return find_control(dialog, id)->isEnabled(); }
    static void click(QWidget* dialog, int id) { control<QPushButton>(dialog, id)->click(); }
    // A choice in a drop-down list as the user makes it (also of the item already selected).
    static void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // Rows hold UTF-8, and utf8_to_ansi turns them into the GBK bytes that gbk() expectations use.
    static std::string question_at(const HistoryDialog& d, int i) { return utf8_to_ansi(d.listed_rows()[i]->user_msg); }
    // At 50 rows a page, 101 records make 3 pages and 11 make 1.
    static std::string totals(int records, int pages) {
        return gbk("总计" + std::to_string(records) + "条记录，每页显示50条，共" + std::to_string(pages) + "页");
    }
    static std::vector<std::string> shown_texts() {
        std::vector<std::string> out;
        for (const ShownMessage& m : message_seam::take_shown()) out.push_back(m.text);
        return out;
    }

    // Members are built in declaration order, so both folders exist before XDG_CACHE_HOME points
    // at cache and before SettingsStore opens dir.
    test::TempFolder dir;
    test::TempFolder cache;  // the copies of the answers handed out for viewing
    test::ScopedEnv cache_home{"XDG_CACHE_HOME", cache.path()};
    SettingsStore settings{dir.path()};
};

TEST_F(HistoryDialogTest, EmptyDatabaseShowsNothingAndDisablesPaging) {
    HistoryDialog dialog(settings);
    // With no rows, the totals line is empty, the page box shows "0" and is disabled, and the
    // keyword box stays read-only until a filter is chosen.
    EXPECT_EQ(dialog.listed_rows().size(), 0u);
    EXPECT_EQ(text_of(&dialog, kTotals), "");
    EXPECT_FALSE(enabled(&dialog, kPageEdit));
    EXPECT_EQ(text_of(&dialog, kPageEdit), "0");
    for (int id : {kFirst, kPrevious, kNext, kLast}) EXPECT_FALSE(enabled(&dialog, id)) << id;
    EXPECT_EQ(control<QComboBox>(&dialog, kFilter)->currentIndex(), -1);
    EXPECT_TRUE(control<QLineEdit>(&dialog, kKeyword)->isReadOnly());
    EXPECT_FALSE(dialog.date_window()->isVisible());
    EXPECT_TRUE(shown_texts().empty());
}

TEST_F(HistoryDialogTest, OpensWithItsColumnsFiltersAndPresets) {
    HistoryDialog dialog(settings);
    dialog.show();
    auto* list = control<QTreeWidget>(&dialog, kList);
    const char* headers[] = {"会话时间", "用户提示", "提示Token", "补全Token"};
    // These widths add up to 890 and hold until a resize refits column 1.
    const int widths[] = {130, 600, 80, 80};  // until the window is resized
    const int alignments[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter};
    ASSERT_EQ(list->columnCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->headerItem()->text(i), QString::fromUtf8(headers[i]));
        EXPECT_EQ(list->columnWidth(i), widths[i]);
        EXPECT_EQ(list->headerItem()->textAlignment(i) & Qt::AlignHorizontal_Mask, alignments[i]);
    }
    auto items_of = [](QComboBox* box) {
        std::vector<std::string> out;
        for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
        return out;
    };
    EXPECT_EQ(items_of(control<QComboBox>(&dialog, kFilter)),
              (std::vector<std::string>{"", "用户提示", "会话时间", "全部会话"}));
    // 1045 is the preset list of the date window, which starts at its first preset.
    auto* presets = control<QComboBox>(dialog.date_window(), 1045);
    EXPECT_EQ(items_of(presets), (std::vector<std::string>{"本周", "上周", "本月", "上月", "指定时间段"}));
    EXPECT_EQ(presets->currentIndex(), 0);
    EXPECT_FALSE(find_control(&dialog, kJump)->isVisible());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("历史会话记录"));
    EXPECT_EQ(dialog.date_window()->windowTitle(), QString::fromUtf8("按日期查询"));
}

TEST_F(HistoryDialogTest, ChoosingAgainReopensTheDateWindowAndReappliesThePreset) {
    HistoryDialog dialog(settings);
    dialog.show();
    auto* filter = control<QComboBox>(&dialog, kFilter);
    DateQueryDialog* dates = dialog.date_window();
    // Choosing item 2 again while it is already selected must still reopen the date window after
    // it was rejected.
    choose(filter, 2);
    ASSERT_TRUE(dates->isVisible());
    dates->reject();  // Escape or the close box
    QCoreApplication::processEvents();
    ASSERT_FALSE(dates->isVisible());
    choose(filter, 2);  // the item already selected
    EXPECT_TRUE(dates->isVisible());

    // Each choice of a preset posts a range, even the same preset twice. A programmatic index
    // change posts nothing.
    QSignalSpy posted(dates, &DateQueryDialog::date_range_posted);
    auto* presets = control<QComboBox>(dates, 1045);
    choose(presets, 0);
    choose(presets, 0);
    EXPECT_EQ(posted.count(), 2);
    presets->setCurrentIndex(1);  // set by the program, not chosen: nothing is posted
    EXPECT_EQ(posted.count(), 2);
}

TEST_F(HistoryDialogTest, DetailsShowEveryLineOfAQuestion) {
    {
        PooledConnection connection(&settings.current_database());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute(
            insert_exchange_statement(gbk("第一行\r\n第二行"), "s1\ns2", kDigest, kFirstTime, TokenCounts{})));
    }
    HistoryDialog dialog(settings);
    dialog.show();
    auto* list = control<QTreeWidget>(&dialog, kList);
    list->setCurrentItem(list->topLevelItem(0));
    // Line breaks in the stored question, CRLF or LF, show as single spaces in the detail boxes.
    EXPECT_EQ(text_of(&dialog, kUserText), gbk("第一行 第二行"));
    EXPECT_EQ(text_of(&dialog, kSystemText), "s1 s2");
}

TEST_F(HistoryDialogTest, PagesThroughHundredAndOneRows) {
    store_rows(101);
    HistoryDialog dialog(settings);
    // 101 rows fill pages of 50, 50 and 1. The first row listed is the first one stored.
    EXPECT_EQ(text_of(&dialog, kTotals), totals(101, 3));
    ASSERT_EQ(dialog.listed_rows().size(), 50u);
    EXPECT_EQ(question_at(dialog, 0), gbk("苹果 question 0"));  // table order
    EXPECT_EQ(text_of(&dialog, kPageEdit), "1");
    EXPECT_FALSE(enabled(&dialog, kFirst));
    EXPECT_FALSE(enabled(&dialog, kPrevious));
    EXPECT_TRUE(enabled(&dialog, kNext));
    EXPECT_TRUE(enabled(&dialog, kLast));

    // The last page holds only row 100. First and Previous become enabled, and Next and Last
    // become disabled.
    click(&dialog, kLast);
    EXPECT_EQ(dialog.current_page(), 3);
    ASSERT_EQ(dialog.listed_rows().size(), 1u);
    EXPECT_EQ(question_at(dialog, 0), gbk("苹果 question 100"));
    EXPECT_EQ(text_of(&dialog, kPageEdit), "3");
    EXPECT_TRUE(enabled(&dialog, kFirst));
    EXPECT_TRUE(enabled(&dialog, kPrevious));
    EXPECT_FALSE(enabled(&dialog, kNext));
    EXPECT_FALSE(enabled(&dialog, kLast));
    click(&dialog, kNext);  // nothing beyond the last page
    EXPECT_EQ(dialog.current_page(), 3);

    // Page 2 starts at row 50.
    click(&dialog, kPrevious);
    EXPECT_EQ(dialog.current_page(), 2);
    EXPECT_EQ(question_at(dialog, 0), gbk("苹果 question 50"));
    click(&dialog, kFirst);
    EXPECT_EQ(dialog.current_page(), 1);
}

TEST_F(HistoryDialogTest, JumpTakesOnlyPagesThatExist) {
    store_rows(101);
    HistoryDialog dialog(settings);
    auto* page = control<QLineEdit>(&dialog, kPageEdit);
    page->setText("2");
    click(&dialog, kJump);
    EXPECT_EQ(dialog.current_page(), 2);
    EXPECT_TRUE(shown_texts().empty());
    // "0" and "4" lie outside 1 to 3, and the empty text is no number. Each gives one warning box
    // and leaves page 2 and its rows as they were.
    for (const char* typed : {"0", "4", ""}) {
        SCOPED_TRACE(typed);
        page->setText(typed);
        click(&dialog, kJump);
        const std::vector<ShownMessage> shown = message_seam::take_shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, gbk("当前页数不在1~3之间！"));
        EXPECT_EQ(shown[0].icon, MessageIcon::Warning);
        EXPECT_EQ(dialog.current_page(), 2);
        EXPECT_EQ(question_at(dialog, 0), gbk("苹果 question 50"));
    }
}

TEST_F(HistoryDialogTest, KeywordFilterAndAllRowsAgain) {
    store_rows(101);
    HistoryDialog dialog(settings);
    auto* filter = control<QComboBox>(&dialog, kFilter);
    auto* keyword = control<QLineEdit>(&dialog, kKeyword);
    // Choosing the keyword filter only unlocks the box. The list changes once a search runs.
    choose(filter, 1);
    EXPECT_FALSE(keyword->isReadOnly());
    EXPECT_EQ(dialog.listed_rows().size(), 50u);  // no search yet

    // Spaces around the keyword are trimmed, and the search finds the 11 keyword rows, all on one
    // page.
    keyword->setText(QString::fromUtf8("  苹果 "));
    dialog.show();
    QTest::keyClick(keyword, Qt::Key_Return);  // Enter searches and never closes
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(text_of(&dialog, kTotals), totals(11, 1));
    ASSERT_EQ(dialog.listed_rows().size(), 11u);
    for (const HistoryRow* row : dialog.listed_rows()) EXPECT_EQ(utf8_to_ansi(row->user_msg).rfind(gbk("苹果"), 0), 0u);
    EXPECT_FALSE(enabled(&dialog, kNext));

    // A keyword holding a quote stays a keyword.
    keyword->setText("x' OR '1'='1");
    click(&dialog, kFind);
    EXPECT_EQ(dialog.listed_rows().size(), 0u);
    EXPECT_EQ(text_of(&dialog, kTotals), "");

    // A keyword of only spaces trims to empty and lists all 101 rows again.
    keyword->setText("   ");  // an empty keyword lists everything
    click(&dialog, kFind);
    EXPECT_EQ(dialog.record_count(), 101);

    keyword->setText(QString::fromUtf8("苹果"));
    click(&dialog, kFind);
    click(&dialog, kFind);
    // Switching to item 3 clears and locks the keyword box and goes back to every row on page 1.
    choose(filter, 3);  // "全部会话"
    EXPECT_EQ(text_of(&dialog, kKeyword), "");
    EXPECT_TRUE(keyword->isReadOnly());
    EXPECT_EQ(text_of(&dialog, kTotals), totals(101, 3));
    EXPECT_EQ(dialog.current_page(), 1);
}

TEST_F(HistoryDialogTest, DateRangeArrivesQueuedAndListsNewestFirst) {
    store_rows(101);
    HistoryDialog dialog(settings);
    auto* filter = control<QComboBox>(&dialog, kFilter);
    choose(filter, 2);
    EXPECT_TRUE(dialog.date_window()->isVisible());
    EXPECT_EQ(dialog.record_count(), 101);  // nothing until a range arrives

    // Rows 10 to 19 by their times.
    emit dialog.date_window()->date_range_posted(kFirstTime + 600, kFirstTime + 60 * 19);
    EXPECT_EQ(dialog.record_count(), 101);  // posted, not yet delivered
    QCoreApplication::processEvents();
    EXPECT_EQ(text_of(&dialog, kTotals), totals(10, 1));
    ASSERT_EQ(dialog.listed_rows().size(), 10u);
    // Date results are newest first: row 19 on top and row 10 at the bottom.
    EXPECT_EQ(question_at(dialog, 0), "question 19");
    EXPECT_EQ(question_at(dialog, 9), gbk("苹果 question 10"));

    // Closing the date window posts the empty range, which changes nothing.
    dialog.date_window()->reject();
    EXPECT_FALSE(dialog.date_window()->isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.record_count(), 10);
    EXPECT_EQ(filter->currentIndex(), 2);
}

TEST_F(HistoryDialogTest, ReversedCustomRangeShowsItsErrorAndLeavesTheList) {
    store_rows(101);
    HistoryDialog dialog(settings);
    choose(control<QComboBox>(&dialog, kFilter), 2);
    DateQueryDialog* dates = dialog.date_window();
    control<QDateEdit>(dates, 1046)->setDate(QDate(2024, 3, 10));
    control<QDateEdit>(dates, 1047)->setDate(QDate(2024, 3, 1));
    // Choosing the custom preset applies the reversed dates at once, and button 1034 applies them
    // again. That is why two identical boxes are expected.
    choose(control<QComboBox>(dates, 1045), kCustomRangePreset);  // applies at once
    control<QPushButton>(dates, 1034)->click();
    QCoreApplication::processEvents();
    const std::vector<ShownMessage> shown = message_seam::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    for (const ShownMessage& m : shown) {
        EXPECT_EQ(m.text, gbk("起始日期应小于截止日期！"));
        EXPECT_EQ(m.icon, MessageIcon::Information);
    }
    // The rejected range leaves the list as it was and keeps the date window open.
    EXPECT_EQ(dialog.record_count(), 101);
    EXPECT_EQ(dialog.listed_rows().size(), 50u);
    EXPECT_TRUE(dates->isVisible());

    // The same day as start and end covers that whole day.
    const QDate day = QDateTime::fromSecsSinceEpoch(kFirstTime).date();
    control<QDateEdit>(dates, 1046)->setDate(day);
    control<QDateEdit>(dates, 1047)->setDate(day);
    control<QPushButton>(dates, 1034)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(message_seam::take_shown().empty());
    // The rows span 100 minutes from kFirstTime, so how many fall on that local day depends on the
    // time zone. Only bounds are checked.
    EXPECT_GT(dialog.record_count(), 0);
    EXPECT_LE(dialog.record_count(), 101);
}

TEST_F(HistoryDialogTest, SelectionShowsDetailsAndFeedsTheMenu) {
    store_rows(3);
    RecordingDesktop desktop;
    HistoryDialog dialog(settings, nullptr, &desktop);
    dialog.show();
    auto* list = control<QTreeWidget>(&dialog, kList);

    // The menu has 4 non-separator commands, all disabled while no row is selected.
    std::unique_ptr<QMenu> menu = dialog.make_list_menu();
    int items = 0;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        ++items;
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
    EXPECT_EQ(items, 4);

    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(text_of(&dialog, kUserText), "question 1");
    EXPECT_EQ(text_of(&dialog, kSystemText), gbk("系统1"));
    // Row 1 has prompt 1, the 7 cache-hit tokens set in store_rows, and completion 1000−1 = 999.
    EXPECT_EQ(text_of(&dialog, kUsageText),
              gbk("提示token数1（命中缓存7，未命中0，缓存0）；补全token数999（推理token数0）"));
    menu = dialog.make_list_menu();
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            EXPECT_TRUE(action->isEnabled());
        }
    }

    // A double-click opens the answer as HTML, rendered on first view.
    test::write_file(settings.current_message_dir() + "/" + kDigest + ".md", "# hi");
    const QRect cell = list->visualItemRect(list->topLevelItem(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0], cache.path() + "/quillmate/view/" + kDigest + ".html");

    // Clearing the selection empties the details, and without a row Save As proposes nothing.
    list->clearSelection();
    EXPECT_EQ(text_of(&dialog, kUserText), "");
    EXPECT_EQ(text_of(&dialog, kUsageText), "");
    dialog.run_command(CommandSaveAs);  // no row: nothing happens
    EXPECT_TRUE(desktop.proposed_names.empty());
}

// With the desktop of the running program: a row whose answer file is gone
// says so in a box for every view and for "save as", instead of doing nothing.
TEST_F(HistoryDialogTest, ARowWithoutItsAnswerFileIsToldInABox) {
    store_rows(1);
    HistoryDialog dialog(settings);
    dialog.show();
    auto* list = control<QTreeWidget>(&dialog, kList);
    list->setCurrentItem(list->topLevelItem(0));
    // This name is queued but should never be used. take_proposed checks that no save dialog asked
    // for it, and clear then drops it.
    file_seam::queue_save_name(dir.file("never.md"));
    for (int command : {CommandViewHtml, CommandViewTxt, CommandViewMarkdown, CommandSaveAs}) {
        SCOPED_TRACE(command);
        dialog.run_command(command);
        const std::vector<ShownMessage> shown = message_seam::take_shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, gbk("找不到这条记录的回答文件，它可能已被删除。"));
        EXPECT_EQ(shown[0].caption, gbk("提示"));
        EXPECT_EQ(shown[0].icon, MessageIcon::Warning);
    }
    EXPECT_EQ(file_seam::take_proposed().size(), 0u) << "no save dialog for an answer that is gone";
    file_seam::clear();
    EXPECT_FALSE(test::exists(dir.file("never.md")));
    // No override cursor is left behind after the failed commands.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(HistoryDialogTest, HeaderClicksSortOneWayThenTheOther) {
    store_rows(5);
    HistoryDialog dialog(settings);
    dialog.show();
    QHeaderView* header = control<QTreeWidget>(&dialog, kList)->header();
    // Clicks 10 px inside the section, halfway down the header.
    auto click_header = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    };
    auto prompt_tokens = [&] {
        std::vector<std::uint64_t> out;
        for (const HistoryRow* row : dialog.listed_rows()) out.push_back(row->counts.prompt_tokens);
        return out;
    };
    // Completion tokens are 1000−i, so sorting column 3 orders the prompt tokens the opposite way.
    // A second click reverses the order.
    click_header(3);  // completion tokens fall as prompt tokens rise
    const std::vector<std::uint64_t> first = prompt_tokens();
    click_header(3);
    const std::vector<std::uint64_t> second = prompt_tokens();
    EXPECT_NE(first, second);
    EXPECT_EQ(std::vector<std::uint64_t>(first.rbegin(), first.rend()), second);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()) || std::is_sorted(first.rbegin(), first.rend()));
}

TEST_F(HistoryDialogTest, RowsOfTheOtherBackendAreNotListed) {
    store_rows(4);
    // The rows were stored under the backend setting that held at startup. Switching the setting
    // hides all of them.
    settings.use_local_backend = 0;
    HistoryDialog dialog(settings);
    EXPECT_EQ(dialog.listed_rows().size(), 0u);
}

TEST_F(HistoryDialogTest, ResizeMovesControlsAndRefitsTheQuestionColumn) {
    store_rows(2);
    HistoryDialog dialog(settings);
    dialog.show();
    const QSize designed = dialog.size();
    auto* list = control<QTreeWidget>(&dialog, kList);
    const QRect list_before = list->geometry();
    const QRect user_before = find_control(&dialog, kUserText)->geometry();
    const QRect first_before = find_control(&dialog, kFirst)->geometry();
    const QRect totals_before = find_control(&dialog, kTotals)->geometry();

    // The list stretches both ways. The user text box moves down 80 and widens 120, the first-page
    // button moves right 120, and the totals line stays.
    dialog.resize(designed + QSize(120, 80));
    EXPECT_EQ(list->geometry(), list_before.adjusted(0, 0, 120, 80));
    EXPECT_EQ(find_control(&dialog, kUserText)->geometry(), user_before.adjusted(0, 80, 120, 80));
    EXPECT_EQ(find_control(&dialog, kFirst)->geometry(), first_before.translated(120, 0));
    EXPECT_EQ(find_control(&dialog, kTotals)->geometry(), totals_before);
    EXPECT_EQ(list->columnWidth(0), 130);
    // Column 1 takes the rest: the list width minus 295, which is the 290 of the three fixed
    // columns and 5 more.
    EXPECT_EQ(list->columnWidth(1), list->width() - 295);
    EXPECT_EQ(list->columnWidth(2), 80);
    EXPECT_EQ(list->columnWidth(3), 80);
    EXPECT_EQ(list->visualItemRect(list->topLevelItem(0)).height(), 22);

    // Shrinking below the designed size is clamped back to it.
    dialog.resize(designed - QSize(50, 50));
    EXPECT_EQ(dialog.size(), designed);
}

}  // namespace
}  // namespace qm::test
