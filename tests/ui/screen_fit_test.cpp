// Every window opens whole on its screen's available area: on a small screen
// (down to 1024x600 logical) the dialog font, and with it every place and
// size, shrinks until the window and its frame fit; on a large one nothing
// changes. Run on the offscreen platform with screens of several sizes and
// scale factors (tests/ui/screens).
#include <gtest/gtest.h>
#include <QApplication>
#include <QScreen>
#include <QTest>

#include "ui/dialog_builder.h"
#include "ui/history/date_query_dialog.h"
#include "ui/history/history_dialog.h"
#include "ui/settings/api_params_dialog.h"
#include "ui/settings/backend_dialog.h"
#include "ui/settings/search_prompt_dialog.h"
#include "ui/settings/search_settings_dialog.h"
#include "ui/template_dialog.h"
#include "ui/window_templates.h"

namespace qm::test {
namespace {

using ui::DialogTemplate;

std::vector<const DialogTemplate*> all_templates() {
    return {
        &ui::kMainWindowTemplate,
        &ui::kAboutTemplate,
        &ui::backend_dialog_template(),
        &ui::api_params_dialog_template(),
        &ui::search_settings_dialog_template(),
        &ui::search_prompt_dialog_template(),
        &ui::history_dialog_template(),
        &ui::date_query_dialog_template(),
    };
}

QSize client_size(const DialogTemplate& tpl, const QFont& font) {
    const ui::DialogBaseUnits base = ui::base_units_of(font);
    return {ui::units_to_pixels_x(tpl.width, base), ui::units_to_pixels_y(tpl.height, base)};
}

TEST(ScreenFit, FontShrinksOnlyUntilTheWindowFits) {
    const DialogTemplate& main = ui::kMainWindowTemplate;
    const qreal designed = ui::dialog_font(main).pointSizeF();
    const struct {
        QSize available;
        bool shrinks;
    } cases[] = {
        {QSize(1920, 1040), false}, {QSize(1366, 728), false},
        {QSize(1093, 614), true},  // 1366x768 at 125 %, less a panel
        {QSize(1024, 600), true},   {QSize(1024, 570), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.available.width()) + "x" + std::to_string(c.available.height()));
        const QFont font = ui::fitted_dialog_font(main, c.available);
        EXPECT_EQ(font.pointSizeF() < designed, c.shrinks);
        EXPECT_GE(font.pointSizeF(), ui::kSmallestPointSize);
        const QSize client = client_size(main, font);
        EXPECT_LE(client.width() + ui::kFrameAllowanceX, c.available.width());
        EXPECT_LE(client.height() + ui::kFrameAllowanceY, c.available.height());
        // Half a point larger would not have fitted: no needless shrinking.
        if (c.shrinks) {
            QFont larger = font;
            larger.setPointSizeF(font.pointSizeF() + 0.5);
            const QSize bigger = client_size(main, larger);
            EXPECT_TRUE(bigger.width() + ui::kFrameAllowanceX > c.available.width() ||
                        bigger.height() + ui::kFrameAllowanceY > c.available.height());
        }
    }
    // A screen too small for any readable font keeps the smallest one.
    EXPECT_EQ(ui::fitted_dialog_font(main, QSize(400, 300)).pointSizeF(), ui::kSmallestPointSize);
    EXPECT_EQ(ui::fitted_dialog_font(main, QSize()).pointSizeF(), designed);
}

TEST(ScreenFit, EveryWindowOpensWholeOnTheAvailableArea) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    SCOPED_TRACE("available " + std::to_string(available.width()) + "x" + std::to_string(available.height()));
    for (const DialogTemplate* tpl : all_templates()) {
        SCOPED_TRACE(tpl->id);
        ui::TemplateDialog dialog(*tpl);
        EXPECT_EQ(dialog.font(), ui::fitted_dialog_font(*tpl, available.size()));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(available.contains(dialog.frameGeometry()))
            << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height();
        EXPECT_LE(dialog.minimumWidth(), available.width());
        EXPECT_LE(dialog.minimumHeight(), available.height());
        dialog.close();
    }
}

}  // namespace
}  // namespace qm::test
