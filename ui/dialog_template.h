#pragma once
// Dialog resources as data: every window of the program is described by a
// template of controls placed in dialog units, as the resource scripts of a
// dialog-based desktop program describe them. dialog_builder.h turns a
// template into widgets.
#include <cstdint>
#include <span>

namespace qm::ui {

// Resource number of a static control that code never addresses.
inline constexpr int kNoControlId = -1;

enum class ControlKind {
    Label,          // static text
    Icon,           // static showing the application icon
    Edit,           // single-line edit box (keeps only the first line of any text)
    MultiLineEdit,  // multi-line edit box; texts cross it with CR LF line ends
    PushButton,
    CheckBox,      // automatic check box
    RadioButton,   // automatic radio button
    GroupBox,      // frame with a caption; drawn behind the controls it frames
    DropDownList,  // combo box that only lists, no typing
    ListView,      // report-style list with a header
    DatePicker,    // date-time picker, short date format, calendar drop-down
};

// Style notes of a control, combined with |.
enum ControlStyle : std::uint32_t {
    NoStyle = 0,
    TabStop = 1u << 0,     // reached with Tab; the first one gets the focus at opening
    ReadOnly = 1u << 1,    // edits
    Password = 1u << 2,    // edits: masked
    DigitsOnly = 1u << 3,  // edits: typing accepts digits only
    Hidden = 1u << 4,      // created but not visible
    Disabled = 1u << 5,
    WantReturn = 1u << 6,  // multi-line edits: Enter inserts a line break
    HorizontalScroll = 1u << 7,
    VerticalScroll = 1u << 8,
    DefaultButton = 1u << 9,         // drawn as the default button (never an automatic default)
    CentreText = 1u << 10,           // labels
    RightText = 1u << 11,            // labels
    SingleSelection = 1u << 12,      // list views
    ShowSelectionAlways = 1u << 13,  // list views
    OwnerDrawRows = 1u << 14,        // list views: rows painted by the window
    Sorted = 1u << 15,               // drop-down lists
    CentreImage = 1u << 16,          // labels and icons: content centred vertically
    SimpleText = 1u << 17,           // labels: the plain kind that is never repainted on resize
};

struct ControlTemplate {
    int id = kNoControlId;  // resource number; the widget's objectName is its decimal form
    ControlKind kind = ControlKind::Label;
    const char* text = nullptr;      // UTF-8 literal; nullptr for none
    int x = 0, y = 0, w = 0, h = 0;  // dialog units
    std::uint32_t style = NoStyle;
};

enum DialogStyle : std::uint32_t {
    PlainDialog = 0,
    ResizableFrame = 1u << 0,  // the user can drag the border
    MinimiseBox = 1u << 1,
    MaximiseBox = 1u << 2,
    CentredPopup = 1u << 3,  // opens centred over its owner
};

struct DialogTemplate {
    int id = 0;                 // resource number
    const char* caption = "";   // UTF-8 literal
    int width = 0, height = 0;  // client area, dialog units
    const char* font_face = "宋体";
    int point_size = 9;
    std::uint32_t style = PlainDialog;
    std::span<const ControlTemplate> controls;
};

}  // namespace qm::ui
