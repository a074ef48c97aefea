/*
 * Turns a DialogTemplate into Qt widgets placed in pixels. build_dialog first picks a font that
 * lets the whole window fit its screen, then takes base units from that font, then creates each
 * control through the caller's factory or make_default. Each control's dialog-unit rectangle is
 * converted with those units, and the same units size the client area, so controls and window
 * scale together with the font. Each control's resource number becomes its objectName, which
 * find_control looks up among direct children.
 */
#include "ui/dialog_builder.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>

#include "ui/app_icon.h"
#include "ui/single_line_edit.h"

namespace qm::ui {
namespace {

// The platform's static styles, kept on each label for the anchoring's repaint
// rules (anchored_dialog.cpp reads them back).
constexpr std::uint32_t kSsLeft = 0x0, kSsCenter = 0x1, kSsRight = 0x2, kSsIcon = 0x3, kSsSimple = 0xB,
                        kSsCenterImage = 0x200;

// A nullptr text, allowed in templates, gives an empty QString.
QString utf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Icon wins over all style bits, then SimpleText, CentreText and RightText in that order, with
// CentreImage added on top as a flag. For example, a label with CentreText, RightText and
// CentreImage gives 0x201.
std::uint32_t static_style_of(const ControlTemplate& c) {
    std::uint32_t style = kSsLeft;
    if (c.kind == ControlKind::Icon)
        style = kSsIcon;
    else if (c.style & SimpleText)
        style = kSsSimple;
    else if (c.style & CentreText)
        style = kSsCenter;
    else if (c.style & RightText)
        style = kSsRight;
    if (c.style & CentreImage) style |= kSsCenterImage;
    return style;
}

QWidget* make_default(const ControlTemplate& c, QWidget* parent) {
    switch (c.kind) {
    case ControlKind::Label: {
        auto* label = new QLabel(utf8(c.text), parent);
        Qt::Alignment h = Qt::AlignLeft;
        if (c.style & CentreText) h = Qt::AlignHCenter;
        // When both CentreText and RightText are set, this later check wins and the label is
        // right-aligned.
        if (c.style & RightText) h = Qt::AlignRight;
        label->setAlignment(h | ((c.style & CentreImage) ? Qt::AlignVCenter : Qt::AlignTop));
        label->setWordWrap(!(c.style & SimpleText));
        // Plain text, so texts containing '<' are never read as rich text.
        label->setTextFormat(Qt::PlainText);
        return label;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(parent);
        label->setPixmap(application_icon().pixmap(32, 32));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case ControlKind::Edit: {
        auto* edit = new SingleLineEdit(parent);
        edit->setText(utf8(c.text));
        edit->setReadOnly(c.style & ReadOnly);
        edit->set_digits_only(c.style & DigitsOnly);
        if (c.style & Password) edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
    case ControlKind::MultiLineEdit: {
        auto* edit = new QPlainTextEdit(parent);
        edit->setPlainText(utf8(c.text));
        edit->setReadOnly(c.style & ReadOnly);
        // A box with a horizontal scroll bar keeps long lines whole.
        edit->setLineWrapMode((c.style & HorizontalScroll) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        edit->setHorizontalScrollBarPolicy((c.style & HorizontalScroll) ? Qt::ScrollBarAlwaysOn
                                                                        : Qt::ScrollBarAlwaysOff);
        edit->setVerticalScrollBarPolicy((c.style & VerticalScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        // Tab moves to the next control instead of inserting a tab character, so the dialog's tab
        // order still works inside the box.
        edit->setTabChangesFocus(true);
        edit->setUndoRedoEnabled(!(c.style & ReadOnly));
        return edit;
    }
    case ControlKind::PushButton: {
        auto* button = new QPushButton(utf8(c.text), parent);
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(utf8(c.text), parent);
    case ControlKind::RadioButton:
        return new QRadioButton(utf8(c.text), parent);
    case ControlKind::GroupBox: {
        auto* box = new QGroupBox(utf8(c.text), parent);
        // A frame drawn behind its controls: clicks go to what lies on top.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        return box;
    }
    case ControlKind::DropDownList: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(false);
        combo->setMaxVisibleItems(12);
        return combo;
    }
    case ControlKind::ListView: {
        // A QTreeWidget with expansion and root decoration turned off serves as a flat,
        // multi-column report list.
        auto* list = new QTreeWidget(parent);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setAllColumnsShowFocus(true);
        list->setItemsExpandable(false);
        list->setSelectionMode((c.style & SingleSelection) ? QAbstractItemView::SingleSelection
                                                           : QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->header()->setStretchLastSection(false);
        list->header()->setSectionsMovable(false);
        return list;
    }
    case ControlKind::DatePicker: {
        auto* picker = new QDateEdit(parent);
        picker->setCalendarPopup(true);
        // The short date of a Chinese desktop, whatever the process locale.
        picker->setDisplayFormat(QStringLiteral("yyyy/M/d"));
        return picker;
    }
    }
    // Reached only for a kind value outside the enumerators; an empty widget keeps the builder's
    // later calls valid.
    return new QWidget(parent);
}

// Labels, icons and group boxes never take focus; any other kind that is not a tab stop can still
// be focused by clicking.
bool takes_focus(ControlKind kind) {
    return kind != ControlKind::Label && kind != ControlKind::Icon && kind != ControlKind::GroupBox;
}

}  // namespace

// The family list sets the fallback order: the template's face, then each listed CJK face in turn.
// A point size of zero or less falls back to 9.
QFont dialog_font(const DialogTemplate& tpl) {
    QFont font;
    // The template's face first; the installed CJK font stands in for it.
    font.setFamilies({QString::fromUtf8(tpl.font_face), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(tpl.point_size > 0 ? tpl.point_size : 9);
    return font;
}

// Shrinks by half a point per pass and recomputes the base units each time, because every pixel
// size follows them. It returns the first size that fits, or the current size once the next step
// would drop below kSmallestPointSize. So a 9 pt font that never fits ends at 7.0 pt even though
// it still does not fit. An empty size returns the template font unchanged.
QFont fitted_dialog_font(const DialogTemplate& tpl, QSize available) {
    QFont font = dialog_font(tpl);
    if (available.isEmpty()) return font;
    for (;;) {
        const DialogBaseUnits base = base_units_of(font);
        const bool fits = units_to_pixels_x(tpl.width, base) + kFrameAllowanceX <= available.width() &&
                          units_to_pixels_y(tpl.height, base) + kFrameAllowanceY <= available.height();
        const qreal smaller = font.pointSizeF() - 0.5;
        if (fits || smaller < kSmallestPointSize) return font;
        font.setPointSizeF(smaller);
    }
}

// The 52 letters span twice 26 average widths, so dividing by 26, adding one and halving rounds to
// the nearest pixel: 312 px gives 312 / 26 = 12 and (12 + 1) / 2 = 6. Both values are clamped to
// at least 1.
DialogBaseUnits base_units_of(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogBaseUnits base;
    base.x = (width / 26 + 1) / 2;  // average character width, rounded
    base.y = metrics.height();
    if (base.x < 1) base.x = 1;
    if (base.y < 1) base.y = 1;
    return base;
}

// units × base.x / 4, rounded half away from zero, with the product taken in 64 bits. For example,
// 7 units at base 6 is 42, and (42 + 2) / 4 = 11; −7 units gives (−42 − 2) / 4 = −11.
int units_to_pixels_x(int units, DialogBaseUnits base) {
    const long long p = static_cast<long long>(units) * base.x;
    return static_cast<int>(p >= 0 ? (p + 2) / 4 : (p - 2) / 4);
}

// Same rounding in eighths: 12 units at base 12 is 144, and (144 + 4) / 8 = 18.
int units_to_pixels_y(int units, DialogBaseUnits base) {
    const long long p = static_cast<long long>(units) * base.y;
    return static_cast<int>(p >= 0 ? (p + 4) / 8 : (p - 4) / 8);
}

// Width and height are differences of converted edges, so controls that touch in units also touch
// in pixels. For example, x = 7 and w = 7 at base 6 give left 11, right 21 and width 10, where
// converting the width alone would give 11.
QRect units_to_pixels(int x, int y, int w, int h, DialogBaseUnits base) {
    const int left = units_to_pixels_x(x, base);
    const int top = units_to_pixels_y(y, base);
    return QRect(left, top, units_to_pixels_x(x + w, base) - left, units_to_pixels_y(y + h, base) - top);
}

void build_dialog(QWidget& dialog, const DialogTemplate& tpl, const ControlFactory& factory) {
    const QScreen* screen = dialog.screen();
    // With no screen yet, the empty size skips the fitting and keeps the template font.
    const QFont font = fitted_dialog_font(tpl, screen ? screen->availableGeometry().size() : QSize());
    dialog.setFont(font);
    dialog.setObjectName(QString::number(tpl.id));
    dialog.setWindowTitle(utf8(tpl.caption));
    dialog.setWindowIcon(application_icon());
    const DialogBaseUnits base = base_units_of(font);

    // A minimise or maximise box makes the window top-level instead of a dialog.
    // CustomizeWindowHint limits the title-bar buttons to exactly the hints listed here.
    Qt::WindowFlags flags = (tpl.style & (MinimiseBox | MaximiseBox)) ? Qt::Window : Qt::Dialog;
    flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
    if (tpl.style & MinimiseBox) flags |= Qt::WindowMinimizeButtonHint;
    if (tpl.style & MaximiseBox) flags |= Qt::WindowMaximizeButtonHint;
    dialog.setWindowFlags(flags);

    QWidget* previous_tab_stop = nullptr;
    QWidget* first_tab_stop = nullptr;
    for (const ControlTemplate& c : tpl.controls) {
        QWidget* w = factory ? factory(c, &dialog) : nullptr;
        if (!w) w = make_default(c, &dialog);
        // Controls with kNoControlId get no objectName, so find_control cannot find them.
        if (c.id != kNoControlId) w->setObjectName(QString::number(c.id));
        w->setFont(font);
        w->setProperty("qm_static_style", static_cast<uint>(static_style_of(c)));
        w->setProperty("qm_want_return", bool(c.style & WantReturn));
        QRect r = units_to_pixels(c.x, c.y, c.w, c.h, base);
        // With base.y at 12, twelve vertical units are 18 px; the widget's size hint is used
        // instead when it is taller.
        if (c.kind == ControlKind::DropDownList) {
            // The template's height is that of the dropped list; the box itself
            // is one line high.
            r.setHeight(std::max(units_to_pixels_y(12, base), w->sizeHint().height()));
        }
        w->setGeometry(r);
        // Tab stops are chained in template order, and the first one is remembered so it can take
        // the initial focus.
        if (c.style & TabStop) {
            w->setFocusPolicy(Qt::StrongFocus);
            if (previous_tab_stop)
                QWidget::setTabOrder(previous_tab_stop, w);
            else
                first_tab_stop = w;
            previous_tab_stop = w;
        } else {
            w->setFocusPolicy(takes_focus(c.kind) ? Qt::ClickFocus : Qt::NoFocus);
        }
        if (c.style & Disabled) w->setEnabled(false);
        // Hidden controls are still created, placed and named, so find_control returns them.
        w->setVisible(!(c.style & Hidden));
    }

    // The client size uses the same units as the controls: with bases 6 and 12, a 292 by 33
    // template becomes (1752 + 2) / 4 = 438 by (396 + 4) / 8 = 50 pixels.
    const QSize client(units_to_pixels_x(tpl.width, base), units_to_pixels_y(tpl.height, base));
    if (tpl.style & ResizableFrame)
        dialog.resize(client);
    else
        dialog.setFixedSize(client);
    if (first_tab_stop) first_tab_stop->setFocus(Qt::OtherFocusReason);
}

// Only direct children are searched, so a control nested inside a factory widget is not found; a
// null dialog gives nullptr.
QWidget* find_control(const QWidget* dialog, int id) {
    if (!dialog) return nullptr;
    return dialog->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

}  // namespace qm::ui
