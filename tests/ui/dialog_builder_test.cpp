// Windows built from templates: controls by resource number, dialog-unit
// conversion, tab order, edit-box rules, Enter/Escape, and the test seams.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "ui/anchored_dialog.h"
#include "ui/file_dialog.h"
#include "ui/gbk_text.h"
#include "ui/message_box.h"
#include "ui/single_line_edit.h"
#include "ui/template_dialog.h"
#include "ui_test_support.h"
#include "util/encoding.h"

namespace qm::test {
using namespace qm::ui;
namespace {

// Each row holds the resource number, the kind, the text, x, y, width and height in dialog units,
// and the flags. The rows with TabStop, in this order, make the tab order the test below walks.
// The 2006 label has no TabStop and ends up with NoFocus.
constexpr ControlTemplate kControls[] = {
    {kNoControlId, ControlKind::Label, "名称", 7, 9, 30, 8},
    {2001, ControlKind::Edit, nullptr, 40, 7, 100, 14, TabStop},
    {2002, ControlKind::Edit, nullptr, 40, 25, 40, 14, TabStop | DigitsOnly},
    {2003, ControlKind::MultiLineEdit, nullptr, 7, 43, 140, 40, TabStop | WantReturn | VerticalScroll},
    {2004, ControlKind::CheckBox, "选项", 7, 88, 60, 10, TabStop},
    {2005, ControlKind::DropDownList, nullptr, 80, 88, 60, 80, TabStop},
    {2006, ControlKind::Label, "状态", 7, 104, 100, 8},
    {1, ControlKind::PushButton, "确定", 100, 100, 47, 14, TabStop | DefaultButton},
};

// ResizableFrame lets the anchoring test resize the window. 154×120 is in dialog units, not
// pixels.
constexpr DialogTemplate kTemplate{
    .id = 2000, .caption = "测试", .width = 154, .height = 120, .style = ResizableFrame, .controls = kControls};

// Anchors are added after initialize() has built the controls. The multi-line box stretches,
// button 1 follows the bottom-right corner, and the 2006 label follows the bottom-left. 2001 is
// left unregistered on purpose.
class TestDialog : public AnchoredDialog {
public:
    TestDialog() : AnchoredDialog(kTemplate) {
        initialize();
        add_anchor(2003, TopLeft, BottomRight);
        add_anchor(1, BottomRight);
        add_anchor(2006, BottomLeft);
    }
    // Counts the call, then lets the base class accept the dialog, which the Enter test sees as
    // Accepted.
    void on_ok() override {
        ++ok_calls;
        TemplateDialog::on_ok();
    }
    int ok_calls = 0;
};

TEST(DialogBuilder, ControlsAreFoundByNumberAndPlacedInDialogUnits) {
    TestDialog dlg;
    EXPECT_EQ(dlg.objectName(), "2000");
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("测试"));
    ASSERT_NE(dlg.item<SingleLineEdit>(2001), nullptr);
    ASSERT_NE(dlg.item<QPlainTextEdit>(2003), nullptr);
    ASSERT_NE(dlg.item<QCheckBox>(2004), nullptr);
    ASSERT_NE(dlg.item<QComboBox>(2005), nullptr);
    ASSERT_NE(dlg.item<QPushButton>(1), nullptr);
    EXPECT_EQ(dlg.item<QCheckBox>(2004)->text(), QString::fromUtf8("选项"));
    EXPECT_FALSE(dlg.item<QPushButton>(1)->autoDefault());

    // Pixel expectations come from the same base units the dialog uses, so the test holds for
    // whatever font metrics the platform reports.
    const DialogBaseUnits base = base_units_of(dialog_font(kTemplate));
    EXPECT_GT(base.x, 0);
    EXPECT_GT(base.y, 0);
    EXPECT_EQ(dlg.size(), QSize(units_to_pixels_x(154, base), units_to_pixels_y(120, base)));
    EXPECT_EQ(dlg.item(2001)->geometry(), units_to_pixels(40, 7, 100, 14, base));
    EXPECT_EQ(dlg.item(2001)->font().pointSize(), 9);
}

// x uses 7/4 and y uses 15/8, with halves rounded away from zero. For example 1 unit gives 1.75→2
// and 1.875→2, 4 gives 7 and 7.5→8, 603 gives 1055.25→1055 and 1130.625→1131, and −4 gives −7 and
// −7.5→−8.
TEST(DialogBuilder, DialogUnitConversionRoundsLikeMulDiv) {
    const DialogBaseUnits base{.x = 7, .y = 15};
    struct Case {
        int units, x, y;
    } cases[] = {{0, 0, 0}, {1, 2, 2}, {4, 7, 8}, {8, 14, 15}, {603, 1055, 1131}, {-4, -7, -8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        EXPECT_EQ(units_to_pixels_x(c.units, base), c.x);
        EXPECT_EQ(units_to_pixels_y(c.units, base), c.y);
    }
}

TEST(DialogBuilder, TabOrderFollowsTheTemplateAndFocusStartsAtTheFirstTabStop) {
    TestDialog dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(QApplication::focusWidget(), dlg.item(2001));
    // Tab from button 1, the last tab stop, wraps back to 2001.
    for (int next : {2002, 2003, 2004, 2005, 1, 2001}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dlg.item(next)) << next;
    }
    EXPECT_EQ(dlg.item(2006)->focusPolicy(), Qt::NoFocus);
}

TEST(DialogBuilder, SingleLineEditsKeepTheFirstLine) {
    TestDialog dlg;
    auto* edit = dlg.item<QLineEdit>(2001);
    // Program text, pasted text and setText are each cut at the first \r or \n.
    set_control_text(edit, "first\r\nsecond");
    EXPECT_EQ(control_text(edit), "first");
    edit->clear();
    QApplication::clipboard()->setText(QStringLiteral("pasted\nmore"));
    edit->paste();
    EXPECT_EQ(control_text(edit), "pasted");
    edit->setText(QStringLiteral("a\rb"));
    EXPECT_EQ(edit->text(), "a");
}

TEST(DialogBuilder, DigitsOnlyTurnsTypedLettersAwayButTakesProgramText) {
    TestDialog dlg;
    auto* edit = dlg.item<QLineEdit>(2002);
    // The letter and the minus sign are refused while typing, but set_control_text below stores
    // "-5" unchanged.
    QTest::keyClicks(edit, "4a0-9");
    EXPECT_EQ(edit->text(), "409");
    set_control_text(edit, "-5");
    EXPECT_EQ(control_text(edit), "-5");
}

TEST(DialogBuilder, MultiLineBoxesTradeCrLfAtTheBoundary) {
    TestDialog dlg;
    auto* box = dlg.item<QPlainTextEdit>(2003);
    // The widget holds plain \n, and control_text puts \r\n back in the GBK bytes it returns. A
    // character GBK cannot encode becomes "?".
    set_control_text(box, gbk("一\r\n二\r\n"));
    EXPECT_EQ(box->toPlainText(), QString::fromUtf8("一\n二\n"));
    EXPECT_EQ(control_text(box), gbk("一\r\n二\r\n"));
    EXPECT_EQ(from_gbk(gbk("提示")), QString::fromUtf8("提示"));
    EXPECT_EQ(to_gbk(QString::fromUtf8("提示")), gbk("提示"));
    EXPECT_EQ(to_gbk(QString::fromUtf8("😀")), "?") << "a character GBK lacks";
}

TEST(DialogBuilder, EnterRunsOkEscapeClosesAndWantReturnBoxesGetTheirLineBreak) {
    {
        TestDialog dlg;
        dlg.show();
        // Return in the WantReturn box inserts a line break without reaching on_ok. In the
        // single-line edit, Return runs on_ok.
        QTest::keyClick(dlg.item(2003), Qt::Key_Return);
        EXPECT_EQ(dlg.ok_calls, 0);
        EXPECT_EQ(dlg.item<QPlainTextEdit>(2003)->toPlainText(), "\n");
        QTest::keyClick(dlg.item(2001), Qt::Key_Return);
        EXPECT_EQ(dlg.ok_calls, 1);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    {
        TestDialog dlg;
        dlg.show();
        // Escape from any control rejects and hides the dialog without calling on_ok.
        QTest::keyClick(dlg.item(2004), Qt::Key_Escape);
        EXPECT_EQ(dlg.ok_calls, 0);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
}

TEST(DialogBuilder, AnchoredDialogStretchesFollowsAndHoldsItsMinimumSize) {
    TestDialog dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QSize designed = dlg.size();
    const QRect box = dlg.item(2003)->geometry();
    const QRect ok = dlg.item(1)->geometry();
    const QRect status = dlg.item(2006)->geometry();
    // Growing by 120×80 stretches the box by both amounts, moves button 1 by both, and moves the
    // status label down only.
    dlg.resize(designed + QSize(120, 80));
    EXPECT_EQ(dlg.item(2003)->geometry(), box.adjusted(0, 0, 120, 80));
    EXPECT_EQ(dlg.item(1)->geometry(), ok.translated(120, 80));
    EXPECT_EQ(dlg.item(2006)->geometry(), status.translated(0, 80));
    EXPECT_EQ(dlg.item(2001)->geometry().topLeft(),
              units_to_pixels(40, 7, 100, 14, base_units_of(dlg.font())).topLeft())
        << "not registered: stays";
    // Half the size is clamped back to the designed size, and the box returns to its registered
    // geometry.
    dlg.resize(designed / 2);
    EXPECT_EQ(dlg.size(), designed) << "never below the designed size";
    EXPECT_EQ(dlg.item(2003)->geometry(), box);
}

// The queued AnswerNo answers the first box. The second box gets the default given to arm. A box
// shown without a caption is recorded with the hint caption, and take_shown empties the record.
TEST(MessageSeam, RecordsBoxesAndAnswersInTurn) {
    message_seam::arm(AnswerOk);
    message_seam::queue_answer(AnswerNo);
    EXPECT_EQ(show_message(nullptr, gbk("要替换吗？"), MessageIcon::Question, MessageButtons::YesNo), AnswerNo);
    EXPECT_EQ(show_message(nullptr, gbk("完成"), MessageIcon::Information), AnswerOk);
    const auto shown = message_seam::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, gbk("要替换吗？"));
    EXPECT_EQ(shown[0].caption, gbk("提示"));
    EXPECT_EQ(shown[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(shown[1].icon, MessageIcon::Information);
    EXPECT_TRUE(message_seam::take_shown().empty());
    message_seam::disarm();
}

// Queued names come back in order, and an empty one stands for a cancelled dialog. take_proposed
// returns the proposed names given to each call.
TEST(FileSeam, QueuedNamesAndTheFilterExtension) {
    file_seam::queue_save_name("/tmp/x/answer.md");
    file_seam::queue_save_name("");
    EXPECT_EQ(ask_save_file_name(nullptr, gbk("问题"), "/tmp", {}), "/tmp/x/answer.md");
    EXPECT_EQ(ask_save_file_name(nullptr, gbk("问题"), "/tmp", {}), "") << "cancelled";
    EXPECT_EQ(file_seam::take_proposed(), (std::vector<std::string>{gbk("问题"), gbk("问题")}));

    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"/home/u/answer", "md", "/home/u/answer.md"},
        {"/home/u/answer.txt", "md", "/home/u/answer.txt"},
        {"/home/u.d/answer", "txt", "/home/u.d/answer.txt"},
        {"/home/u/answer", "", "/home/u/answer"},
        {"", "md", ""},
    };
    // The extension is added only when the file name has no dot; the dot in "u.d" is in the
    // folder. An empty extension or an empty path leaves the text unchanged.
    for (const Case& c : cases) {
        EXPECT_EQ(with_default_extension(c.path, QString::fromUtf8(c.ext)), c.expected) << c.path;
    }
}

}  // namespace
}  // namespace qm::test
