// Every text of every window template fits its control at the dialog font:
// nothing clipped, no wrapped line cut off at the bottom.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "chat/chat_texts.h"
#include "chat/token_usage.h"
#include "ui/gbk_text.h"
#include "ui/history/date_query_dialog.h"
#include "ui/history/history_dialog.h"
#include "ui/history/history_paging.h"
#include "ui/settings/api_params_dialog.h"
#include "ui/settings/backend_dialog.h"
#include "ui/settings/search_prompt_dialog.h"
#include "ui/settings/search_settings_dialog.h"
#include "ui/template_dialog.h"
#include "ui/window_templates.h"

namespace qm::test {
using namespace qm::ui;
namespace {

// Why a control's text does not fit, or empty when it does.
std::string clipped(QWidget* w) {
    // The box is the geometry the dialog gave the control. Each kind of control below is measured
    // its own way against that box, and widgets of any other kind pass.
    const QRect box = w->geometry();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty()) return {};
        if (label->wordWrap()) {
            // A pixel or two of a line's descent may fall outside, as on the
            // platform the templates were drawn for; a whole line may not.
            const int needed = label->heightForWidth(box.width());
            if (needed > box.height() + 2) return "wrapped lines need " + std::to_string(needed) + " px";
            return {};
        }
        // An unwrapped label must hold its whole text on one line. For example, a text advancing
        // 130 px in a 120 px wide label reports "needs 130 px".
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        if (needed > box.width()) return "needs " + std::to_string(needed) + " px";
        return {};
    }
    // Check boxes and radio buttons are measured by their size hint, which also counts the
    // indicator beside the text.
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
        if (w->sizeHint().width() > box.width()) return "needs " + std::to_string(w->sizeHint().width()) + " px";
        return {};
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        const int needed = button->fontMetrics().horizontalAdvance(button->text());
        // A push button's text may use at most its width less 4 px, so a 98 px text already fails
        // in a 100 px button.
        if (needed > box.width() - 4) return "needs " + std::to_string(needed) + " px";
        return {};
    }
    // A group box is judged by its title alone and falls through to the empty result when the
    // title fits.
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        const int needed = group->fontMetrics().horizontalAdvance(group->title());
        if (needed > box.width()) return "title needs " + std::to_string(needed) + " px";
    }
    return {};
}

// Builds each template as a dialog and checks every control that has a text; controls with no text
// are skipped.
TEST(WindowTexts, EveryTemplateTextFitsItsControl) {
    const DialogTemplate* templates[] = {
        &kMainWindowTemplate,
        &kAboutTemplate,
        &backend_dialog_template(),
        &api_params_dialog_template(),
        &search_settings_dialog_template(),
        &search_prompt_dialog_template(),
        &history_dialog_template(),
        &date_query_dialog_template(),
    };
    for (const DialogTemplate* tpl : templates) {
        TemplateDialog dialog(*tpl);
        for (const ControlTemplate& c : tpl->controls) {
            if (!c.text) continue;
            SCOPED_TRACE(std::to_string(tpl->id) + ": " + c.text);
            QWidget* w = nullptr;
            // Controls without a number are found by their place.
            for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Place is compared after the same unit-to-pixel conversion, with the base units
                // of the dialog's font; if several children share a place, the last one found
                // wins.
                if (child->geometry() == units_to_pixels(c.x, c.y, c.w, c.h, base_units_of(dialog.font()))) w = child;
            }
            // A numbered control is looked up by its number instead, which overrides any match by
            // place.
            if (c.id != kNoControlId) w = find_control(&dialog, c.id);
            // A failure here ends the whole test, because ASSERT returns from the test body, so
            // later templates go unchecked.
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(clipped(w), "");
        }
    }
}

// Fills the status line and the history totals label with the widest texts the program's own
// formatters build, and checks that each fits on one line.
TEST(WindowTexts, LongestRealisticRunningTextsFitTheirLines) {
    struct Case {
        const DialogTemplate* tpl;
        int id;
        std::string text;  // GBK
    };
    // Seven- and six-digit token counts give the widest token figures in the final status text.
    TokenUsage usage{.present = 1,
                     .prompt_tokens = 1234567,
                     .completion_tokens = 654321,
                     .prompt_cache_hit_tokens = 1234567,
                     .reasoning_tokens = 654321};
    const Case cases[] = {
        {&kMainWindowTemplate, kStatusLine, final_status(86399, true, token_text(usage))},
        {&kMainWindowTemplate, kStatusLine, running_status(86399, true, false)},
        {&history_dialog_template(), 1026, paging_display(9999999, kHistoryPageSize, 1).totals_label},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TemplateDialog dialog(*c.tpl);
        auto* line = dialog.item<QLabel>(c.id);
        ASSERT_NE(line, nullptr);
        // Wrapping is turned off so clipped() measures the one-line advance rather than
        // heightForWidth. A running text that would need a second line therefore counts as too
        // long.
        line->setWordWrap(false);
        set_control_text(line, c.text);
        // The failure message shows the text decoded from GBK, since the raw bytes are not
        // readable in test output.
        EXPECT_EQ(clipped(line), "") << from_gbk(c.text).toStdString();
    }
}

}  // namespace
}  // namespace qm::test
