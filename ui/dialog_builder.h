#pragma once
// Builds widgets from a DialogTemplate. Positions are converted from dialog
// units with the dialog font's metrics: a horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its height.
// Every control gets its resource number as objectName, so code and tests
// find it with control<T>(dialog, id).
#include <functional>

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include "ui/dialog_template.h"

namespace qm::ui {

// The template's font ("宋体" 9 pt) with the installed CJK fonts behind it.
QFont dialog_font(const DialogTemplate& tpl);

// The room a window frame takes around the client area (title bar, borders).
inline constexpr int kFrameAllowanceX = 16;
inline constexpr int kFrameAllowanceY = 48;
// The smallest font a window is shrunk to, below which texts become hard to read.
inline constexpr qreal kSmallestPointSize = 7.0;

// The template's font, made smaller in half-point steps (down to
// kSmallestPointSize) while the window with its frame would not fit
// `available` (a screen's available geometry, logical pixels). Every place and
// size follows the font, so a smaller screen gets the whole window smaller,
// in its proportions, and its texts still fit their controls.
QFont fitted_dialog_font(const DialogTemplate& tpl, QSize available);

// Pixels per four horizontal and per eight vertical dialog units.
struct DialogBaseUnits {
    int x = 6;
    int y = 12;
};
DialogBaseUnits base_units_of(const QFont& font);

// Dialog units to pixels, rounded to the nearest pixel.
int units_to_pixels_x(int units, DialogBaseUnits base);
int units_to_pixels_y(int units, DialogBaseUnits base);
QRect units_to_pixels(int x, int y, int w, int h, DialogBaseUnits base);

// Lets a window create a control of its own instead of the default widget for
// the kind (for example a list view with a custom model). Return nullptr to
// take the default. The builder still names, places and styles the widget.
using ControlFactory = std::function<QWidget*(const ControlTemplate&, QWidget* parent)>;

// Creates the template's controls as children of `dialog` in template order,
// sets the font (fitted to the available area of the window's screen),
// caption, window flags and client size, the tab order (tab-stop
// controls in template order) and the focus on the first tab-stop control.
// Push buttons never become automatic defaults.
void build_dialog(QWidget& dialog, const DialogTemplate& tpl, const ControlFactory& factory = {});

// The control with resource number `id` among the window's direct children.
QWidget* find_control(const QWidget* dialog, int id);
template <class W>
W* control(const QWidget* dialog, int id) {
    return qobject_cast<W*>(find_control(dialog, id));
}

}  // namespace qm::ui
