// Qt's own texts follow the system language, Chinese when Qt has no
// translation for it: the save dialog the program shows and the context menus
// of its edit boxes.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <memory>

#include "ui/file_dialog.h"
#include "ui/gbk_text.h"
#include "ui/qt_translations.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

// Counts a text as Chinese when any one character lies in U+4E00..U+9FFF, so "保存(&S)" passes on
// its first character while "Save" or "&Undo" fails.
bool has_chinese(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff) return true;
    }
    return false;
}

// Installs Qt's translation for a locale for the length of a test.
class Translation {
public:
    // Keeps whatever install_qt_translation returned; a null pointer means no translation was
    // installed, and file() then returns an empty name.
    explicit Translation(const QLocale& locale) : translator_(ui::install_qt_translation(*qApp, locale)) {}
    // Removes the translator from the application before deleting it, so the next test, or the
    // next case of a loop, starts without this translation.
    ~Translation() {
        if (!translator_) return;
        QCoreApplication::removeTranslator(translator_);
        delete translator_;
    }
    // Copies are forbidden because two copies would remove and delete the same translator twice.
    Translation(const Translation&) = delete;
    Translation& operator=(const Translation&) = delete;
    // Returns only the file name, without its folder, so the cases compare names such as
    // "qtbase_de.qm" wherever Qt's translations are installed.
    QString file() const { return translator_ ? QFileInfo(translator_->filePath()).fileName() : QString(); }

private:
    QTranslator* translator_;
};

TEST(QtTranslations, SystemLocaleFirstChineseWhenQtHasNone) {
    const struct {
        QLocale locale;
        const char* file;
    } cases[] = {
        {QLocale::c(), "qtbase_zh_CN.qm"},
        {QLocale(QLocale::Chinese, QLocale::China), "qtbase_zh_CN.qm"},
        {QLocale(QLocale::Chinese, QLocale::Singapore), "qtbase_zh_CN.qm"},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "qtbase_zh_TW.qm"},
        {QLocale(QLocale::German, QLocale::Germany), "qtbase_de.qm"},
        {QLocale(QLocale::English, QLocale::UnitedStates), ""},  // Qt's own texts are English
        {QLocale(QLocale::Swahili, QLocale::Kenya), "qtbase_zh_CN.qm"},
    };
    // The Translation lives inside the loop body, so each case's translator is removed before the
    // next case installs its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        Translation t(c.locale);
        EXPECT_EQ(t.file().toStdString(), c.file);
    }
}

TEST(QtTranslations, SaveDialogShowsChineseLabelsAndButtons) {
    Translation t(QLocale::c());
    // Guards the checks below: with no file installed, Qt would show its English texts.
    ASSERT_FALSE(t.file().isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // The dialog runs modally: a timer reads it once it is up, then cancels it.
    QStringList buttons;
    QStringList labels;
    bool seen = false;
    // ask_save_file_name blocks in the dialog's modal loop; this timer fires from inside that loop
    // every 10 ms until it finds the dialog.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Early ticks may find no modal widget yet, or one not yet shown; they return and wait for
        // the next tick.
        if (!dialog || !dialog->isVisible()) return;
        // Stops before reading, so no later tick reads the dialog again after it is rejected.
        poll.stop();
        seen = true;
        for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons()) buttons << b->text();
        // Labels are looked up by these object names; a label that is not found is skipped, and
        // the size check of 3 below then fails.
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
            if (auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name))) labels << label->text();
        }
        // Rejecting ends the modal loop, so ask_save_file_name returns, and an empty name is
        // expected.
        dialog->reject();
    });
    poll.start();
    ui::file_seam::clear();
    const std::string chosen = ui::ask_save_file_name(nullptr, gbk("回答"), dir.path().toStdString(),
                                                      {{QString::fromUtf8("Markdown文件 (*.md)"), "md"}});
    EXPECT_TRUE(chosen.empty());
    ASSERT_TRUE(seen);
    ASSERT_EQ(buttons.size(), 2);
    // Accepts the save text with or without the "(&S)" accelerator.
    EXPECT_TRUE(buttons.contains(QString::fromUtf8("保存(&S)")) || buttons.contains(QString::fromUtf8("保存")))
        << buttons.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(buttons.contains(QString::fromUtf8("取消"))) << buttons.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(labels.size(), 3);
    for (const QString& label : labels) EXPECT_TRUE(has_chinese(label)) << label.toStdString();
}

TEST(QtTranslations, EditBoxContextMenusAreChinese) {
    Translation t(QLocale::c());
    QLineEdit line;
    QPlainTextEdit box;
    box.setPlainText(QStringLiteral("text"));
    // Each edit is cast back to its own class because createStandardContextMenu is a separate
    // member of QLineEdit and of QPlainTextEdit, not of QWidget.
    for (QWidget* edit : {static_cast<QWidget*>(&line), static_cast<QWidget*>(&box)}) {
        // The caller owns the returned menu; the unique_ptr deletes it at the end of each pass.
        std::unique_ptr<QMenu> menu(qobject_cast<QLineEdit*>(edit)
                                        ? qobject_cast<QLineEdit*>(edit)->createStandardContextMenu()
                                        : qobject_cast<QPlainTextEdit*>(edit)->createStandardContextMenu());
        ASSERT_NE(menu, nullptr);
        int items = 0;
        for (QAction* action : menu->actions()) {
            // Separators have no text, so they are neither counted nor checked for Chinese.
            if (action->isSeparator()) continue;
            ++items;
            EXPECT_TRUE(has_chinese(action->text())) << action->text().toStdString();
        }
        // Requires a full standard menu, so a menu with few or no actions cannot pass the Chinese
        // check above.
        EXPECT_GE(items, 6);  // undo, redo, cut, copy, paste, delete, select all
    }
}

}  // namespace
}  // namespace qm::test
