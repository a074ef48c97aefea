/*
 * Computes control positions from anchor percentages. Registration stores each edge's distance
 * from its anchor, and arrangement adds that distance back to the anchor in the new size, with the
 * same rounding both ways.
 */
#include "ui/anchor_layout.h"

namespace qm::ui {
namespace {

// Products first, then a division that truncates toward zero (C++ semantics).
std::int32_t share(std::int32_t size, std::int32_t percent) {
    // Widened to 64 bits before multiplying, so size times percent cannot overflow. share(333, 50)
    // is 16650 / 100 = 166, and share(-3, 50) is -1.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(size) * percent / 100);
}

}  // namespace

AnchorSpec make_anchor_spec(EdgeRect control, std::int32_t w, std::int32_t h, AnchorPoint top_left_anchor,
                            AnchorPoint bottom_right_anchor) {
    // With one anchor, both corners keep their offsets from the same point, so the control moves
    // but keeps its size.
    if (bottom_right_anchor == NoAnchor) bottom_right_anchor = top_left_anchor;
    AnchorSpec spec;
    spec.top_left_anchor = top_left_anchor;
    spec.bottom_right_anchor = bottom_right_anchor;
    // Example: left 300 in width 400 with TopRight gives dx -100; at width 600 the control's left
    // edge is -100 + 600 = 500.
    spec.top_left_offset = {control.left - share(w, top_left_anchor.x), control.top - share(h, top_left_anchor.y)};
    spec.bottom_right_offset = {control.right - share(w, bottom_right_anchor.x),
                                control.bottom - share(h, bottom_right_anchor.y)};
    return spec;
}

EdgeRect anchored_rect(const AnchorSpec& spec, std::int32_t w, std::int32_t h) {
    return {spec.top_left_offset.dx + share(w, spec.top_left_anchor.x),
            spec.top_left_offset.dy + share(h, spec.top_left_anchor.y),
            spec.bottom_right_offset.dx + share(w, spec.bottom_right_anchor.x),
            spec.bottom_right_offset.dy + share(h, spec.bottom_right_anchor.y)};
}

RefreshFlags refresh_flags_for(ControlClass cls, std::uint32_t style) {
    RefreshFlags flags;
    switch (cls) {
    case ControlClass::Button:
        // Every button kind but the plain push button and the user button.
        flags.clip_siblings = (style & 0x7) != 0;
        break;
    case ControlClass::ListBox:
        flags.is_list_box = true;
        break;
    case ControlClass::Static: {
        const std::uint32_t type = style & kStaticTypeMask;
        // Static types 0 to 2, or any type with the centre-image bit, are repainted; the simple
        // type never is.
        flags.needs_refresh = type <= 2 || (style & kStaticCentreImage) != 0;
        if (type == kStaticSimple) flags.needs_refresh = false;
        break;
    }
    case ControlClass::Other:
        break;
    }
    return flags;
}

bool list_box_needs_refresh(std::int32_t scroll_limit, std::int32_t scroll_position, std::int32_t growth) {
    // Example: limit 100, position 80 and growth 30 give 80 > 70, so the list is refreshed. The
    // 64-bit arithmetic keeps limit minus growth from overflowing.
    return scroll_limit > 0 &&
           static_cast<std::int64_t>(scroll_position) > static_cast<std::int64_t>(scroll_limit) - growth;
}

}  // namespace qm::ui
