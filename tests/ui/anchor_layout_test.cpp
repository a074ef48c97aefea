// The anchoring arithmetic on its own: offsets at registration, positions
// after a resize, and the repaint rules.
#include "ui/anchor_layout.h"

#include <gtest/gtest.h>

namespace qm::test {
using namespace qm::ui;
namespace {

// One scenario: the control's rectangle at registration, its two anchors, the client size at
// registration, the client size after the resize, and the rectangle expected then.
struct ResizeCase {
    const char* name;
    EdgeRect control;
    AnchorPoint first, second;
    int w0, h0;  // client size at registration
    int w1, h1;  // client size after the resize
    EdgeRect expected;
};

TEST(AnchorLayout, ControlsFollowTheirAnchors) {
    // First case: the right margin 400−390=10 and bottom margin 300−280=20 stay the same at
    // 600×500, which gives 590 and 480. With NoAnchor as second, both corners follow the first
    // anchor, so the third case moves 340 by 650−400 to 590 and keeps the width of 50. The sixth
    // case ignores the height change because both anchors lie on the top edge.
    const ResizeCase cases[] = {
        {.name = "stretches both ways keeping every margin",
         .control = {10, 20, 390, 280},
         .first = TopLeft,
         .second = BottomRight,
         .w0 = 400,
         .h0 = 300,
         .w1 = 600,
         .h1 = 500,
         .expected = {10, 20, 590, 480}},
        {.name = "shrinks both ways keeping every margin",
         .control = {10, 20, 390, 280},
         .first = TopLeft,
         .second = BottomRight,
         .w0 = 400,
         .h0 = 300,
         .w1 = 300,
         .h1 = 250,
         .expected = {10, 20, 290, 230}},
        {.name = "bottom-right corner with no second anchor keeps size and distance",
         .control = {340, 270, 390, 290},
         .first = BottomRight,
         .second = NoAnchor,
         .w0 = 400,
         .h0 = 300,
         .w1 = 650,
         .h1 = 420,
         .expected = {590, 390, 640, 410}},
        {.name = "top centre 10 px right of centre at 401 truncates the centre to 200",
         .control = {210, 5, 250, 25},
         .first = TopCenter,
         .second = TopCenter,
         .w0 = 400,
         .h0 = 300,
         .w1 = 401,
         .h1 = 300,
         .expected = {210, 5, 250, 25}},
        {.name = "top centre 10 px right of centre at 600",
         .control = {210, 5, 250, 25},
         .first = TopCenter,
         .second = TopCenter,
         .w0 = 400,
         .h0 = 300,
         .w1 = 600,
         .h1 = 300,
         .expected = {310, 5, 350, 25}},
        {.name = "stretches in width only along the top",
         .control = {50, 8, 350, 22},
         .first = TopLeft,
         .second = TopRight,
         .w0 = 400,
         .h0 = 300,
         .w1 = 500,
         .h1 = 900,
         .expected = {50, 8, 450, 22}},
        {.name = "middle anchors with odd sizes",
         .control = {100, 100, 200, 150},
         .first = MiddleLeft,
         .second = MiddleCenter,
         .w0 = 301,
         .h0 = 201,
         .w1 = 503,
         .h1 = 403,
         .expected = {100, 201, 301, 251}},
    };
    // Each case first checks that the registration size gives back the control exactly, so any
    // drift shows up apart from the resize rule.
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AnchorSpec spec = make_anchor_spec(c.control, c.w0, c.h0, c.first, c.second);
        EXPECT_EQ(anchored_rect(spec, c.w0, c.h0), c.control) << "no move at the registration size";
        EXPECT_EQ(anchored_rect(spec, c.w1, c.h1), c.expected);
    }
}

// 101*33/100 = 3333/100 = 33, and 40−33 = 7. 101*67/100 = 67, and 60−67 = −7. With −101, −5050/100
// is −50 in C++ integer division, so the offset is 50. Flooring would give 51.
TEST(AnchorLayout, OffsetsMultiplyBeforeDividingAndTruncateTowardZero) {
    // 33% of 101 is 33.33 -> 33; of -1 sized areas (never real) the rule still
    // truncates toward zero rather than flooring.
    const AnchorSpec spec = make_anchor_spec({40, 40, 60, 60}, 101, 101, {33, 33}, {67, 67});
    EXPECT_EQ(spec.top_left_offset, (Offset{7, 7}));
    EXPECT_EQ(spec.bottom_right_offset, (Offset{-7, -7}));
    EXPECT_EQ(spec.bottom_right_anchor, (AnchorPoint{67, 67}));
    // NoAnchor as the second anchor makes bottom_right_anchor equal to the first anchor, which is
    // checked below.
    const AnchorSpec negative = make_anchor_spec({0, 0, 0, 0}, -101, -101, {50, 50}, NoAnchor);
    EXPECT_EQ(negative.top_left_offset, (Offset{50, 50}));  // -101*50/100 = -50.5 -> -50
    EXPECT_EQ(negative.bottom_right_anchor, (AnchorPoint{50, 50}));
}

// Each row pairs a control class and style bits with the three flags the rules must give. The case
// names say which kind of control each row stands for.
TEST(AnchorLayout, RepaintRulesByClassAndStyle) {
    struct Case {
        const char* name;
        ControlClass cls;
        std::uint32_t style;
        RefreshFlags expected;
    } cases[] = {
        {"left-aligned static", ControlClass::Static, 0x0, {.needs_refresh = true}},
        {"centred static", ControlClass::Static, 0x1, {.needs_refresh = true}},
        {"right-aligned static", ControlClass::Static, 0x2, {.needs_refresh = true}},
        {"icon static", ControlClass::Static, kStaticIcon, {}},
        {"icon static centred", ControlClass::Static, kStaticIcon | kStaticCentreImage, {.needs_refresh = true}},
        {"simple static", ControlClass::Static, kStaticSimple, {}},
        {"simple static centred", ControlClass::Static, kStaticSimple | kStaticCentreImage, {}},
        {"list box", ControlClass::ListBox, 0, {.is_list_box = true}},
        {"push button", ControlClass::Button, 0x0, {}},
        {"user button", ControlClass::Button, 0x8, {}},
        {"check box", ControlClass::Button, 0x3, {.clip_siblings = true}},
        {"radio button", ControlClass::Button, 0x9, {.clip_siblings = true}},
        {"edit", ControlClass::Other, 0x0, {}},
    };
    // Each flag is compared on its own, so a failure names the flag that differs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RefreshFlags f = refresh_flags_for(c.cls, c.style);
        EXPECT_EQ(f.is_list_box, c.expected.is_list_box);
        EXPECT_EQ(f.needs_refresh, c.expected.needs_refresh);
        EXPECT_EQ(f.clip_siblings, c.expected.clip_siblings);
    }
}

// As the existing comment at the second check says, a repaint is needed only when the second value
// exceeds the first minus the third: 51 > 100−50. A third value of zero or below never needs one.
TEST(AnchorLayout, ListBoxRepaintsWhenWideningMovesItsScrollPosition) {
    EXPECT_FALSE(list_box_needs_refresh(0, 0, 50));     // cannot scroll
    EXPECT_FALSE(list_box_needs_refresh(100, 40, 50));  // 40 <= 100 - 50
    EXPECT_TRUE(list_box_needs_refresh(100, 51, 50));
    EXPECT_FALSE(list_box_needs_refresh(100, 100, 0));
    EXPECT_FALSE(list_box_needs_refresh(100, 90, -20));  // narrowing
}

}  // namespace
}  // namespace qm::test
