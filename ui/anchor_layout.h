#pragma once
// The arithmetic of anchored layout, free of any window: each control keeps a
// fixed offset from two anchor points that sit at percentages of the client
// area. All integer products are taken before dividing by 100, and division
// truncates toward zero.
#include <cstdint>

namespace qm::ui {

struct AnchorPoint {
    std::int32_t x = 0;  // percent of the client width
    std::int32_t y = 0;  // percent of the client height
    friend bool operator==(AnchorPoint, AnchorPoint) = default;
};

inline constexpr AnchorPoint TopLeft{0, 0};
inline constexpr AnchorPoint TopCenter{50, 0};
inline constexpr AnchorPoint TopRight{100, 0};
inline constexpr AnchorPoint MiddleLeft{0, 50};
inline constexpr AnchorPoint MiddleCenter{50, 50};
inline constexpr AnchorPoint MiddleRight{100, 50};
inline constexpr AnchorPoint BottomLeft{0, 100};
inline constexpr AnchorPoint BottomCenter{50, 100};
inline constexpr AnchorPoint BottomRight{100, 100};
inline constexpr AnchorPoint NoAnchor{-1, -1};

// Edges in client coordinates; right and bottom are exclusive.
struct EdgeRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const EdgeRect&, const EdgeRect&) = default;
};

struct Offset {
    std::int32_t dx = 0, dy = 0;
    friend bool operator==(Offset, Offset) = default;
};

// One registered control's anchors and offsets (the second anchor already
// replaced by the first when it was NoAnchor).
struct AnchorSpec {
    AnchorPoint top_left_anchor;
    Offset top_left_offset;
    AnchorPoint bottom_right_anchor;
    Offset bottom_right_offset;
};

// Registration: the offsets of `control` from its anchors in a client area of
// width w and height h.
AnchorSpec make_anchor_spec(EdgeRect control, std::int32_t w, std::int32_t h, AnchorPoint top_left_anchor,
                            AnchorPoint bottom_right_anchor);

// Arrangement: where the control goes in a client area of width w, height h.
EdgeRect anchored_rect(const AnchorSpec& spec, std::int32_t w, std::int32_t h);

// The repaint rules of registration, by window class and style bits as the
// platform numbers them.
enum class ControlClass { Button, ListBox, Static, Other };
struct RefreshFlags {
    bool is_list_box = false;
    bool needs_refresh = false;
    bool clip_siblings = false;
};
inline constexpr std::uint32_t kStaticTypeMask = 0x1F;
inline constexpr std::uint32_t kStaticSimple = 0x0B;
inline constexpr std::uint32_t kStaticIcon = 0x03;
inline constexpr std::uint32_t kStaticCentreImage = 0x200;
RefreshFlags refresh_flags_for(ControlClass cls, std::uint32_t style);

// A list box is repainted after an arrangement when widening it by `growth`
// pixels would move its horizontal scroll position: limit is the highest scroll
// position (0 when it cannot scroll), position the current one.
bool list_box_needs_refresh(std::int32_t scroll_limit, std::int32_t scroll_position, std::int32_t growth);

}  // namespace qm::ui
