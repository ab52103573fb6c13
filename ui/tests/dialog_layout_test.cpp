/*
 * Checks how anchored controls move and stretch as a dialog's client area changes size. A layout
 * is started with a minimum size, given a proportion scale if needed, then told the anchors of
 * each control, and Resize computes the new rectangles. Edges are worked out from the created
 * rectangle and created size, not from the previous step, so going through several sizes adds up
 * no error. Controls are identified by address, which is why plain ints can stand in for them.
 */
#include "ui/dialog_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using zv::ui::AnchorEdge;
using zv::ui::DialogLayout;
using zv::ui::Rect;
using zv::ui::Size;

constexpr Size kCreated{400, 300};

// One anchored edge. A plain anchor ties the edge to the same edge of the client area; a
// proportional one moves it by numerator / scale of the growth, and numerator is ignored
// otherwise.
struct Anchor {
  AnchorEdge edge;
  bool proportional = false;
  int numerator = 0;
};

struct LayoutCase {
  std::string name;
  Rect created;                  // the control's rectangle in the dialog as created
  std::vector<Anchor> anchors;
  std::vector<Size> sizes;       // the client sizes the dialog goes through
  Rect expected;                 // the control's rectangle after the last of them
  bool moved = true;             // what the last size change reports
  int scale = DialogLayout::kDefaultScale;
  Size minimum = kCreated;       // a child dialog has no minimum
};

// GoogleTest finds this by argument lookup and prints the case's name on failure instead of its
// raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class DialogLayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DialogLayoutCases, PlacesTheControlFromItsAnchors) {
  const LayoutCase& c = GetParam();
  DialogLayout layout;
  layout.Start(c.minimum);
  ASSERT_TRUE(layout.SetProportionScale(c.scale));
  const int control = 0;
  for (const Anchor& anchor : c.anchors) {
    if (anchor.proportional) layout.AnchorProportional(&control, c.created, kCreated, anchor.edge, anchor.numerator);
    else layout.AnchorToClient(&control, c.created, kCreated, anchor.edge);
  }
  bool moved = false;
  // Keeps the answer to the last size alone, so a row that grows and then minimises expects false.
  for (Size size : c.sizes) moved = layout.Resize(size);
  EXPECT_EQ(moved, c.moved);
  ASSERT_EQ(layout.Controls().size(), 1u);
  const Rect rect = layout.Controls().at(&control).rect;
  EXPECT_EQ(rect, c.expected) << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
  // A control may shrink to nothing but must not turn inside out.
  EXPECT_GE(rect.Width(), 0);
  EXPECT_GE(rect.Height(), 0);
}

constexpr AnchorEdge L = AnchorEdge::Left;
constexpr AnchorEdge T = AnchorEdge::Top;
constexpr AnchorEdge R = AnchorEdge::Right;
constexpr AnchorEdge B = AnchorEdge::Bottom;

// Growing from 400 to 500 wide shifts a right-anchored edge by 100; a side with no anchor follows
// its opposite, so 350..380 becomes 450..480. At scale 2 and 200 pixels of growth, numerators 1
// and 2 move 210 to 310 and 390 to 590. The large proportion needs 1600 * 2,000,000, beyond 32
// bits, before dividing by 100. When edges cross, the right one would land at 390 - 300 = 90 and
// is held at the left edge, 200. That row lowers the minimum to zero so that the smaller size is
// laid out at all.
INSTANTIATE_TEST_SUITE_P(
    Anchors, DialogLayoutCases,
    ::testing::Values(
        LayoutCase{"CornerControlKeepsItsSizeAndFollowsTheLowerRightCorner", {350, 250, 380, 280}, {{R}, {B}},
                   {{500, 420}}, {450, 370, 480, 400}},
        LayoutCase{"ControlAnchoredLeftAndRightStretches", {10, 10, 390, 40}, {{L}, {R}}, {{520, 300}},
                   {10, 10, 510, 40}},
        LayoutCase{"ControlAnchoredTopAndBottomStretches", {10, 50, 200, 260}, {{T}, {B}}, {{400, 380}},
                   {10, 50, 200, 340}},
        LayoutCase{"GrowingInHeightOnlyLeavesTheHorizontalEdgesAlone", {10, 250, 390, 280}, {{R}, {B}},
                   {{400, 350}}, {10, 300, 390, 330}},
        LayoutCase{"RightHalfKeepsItsMarginsAtAScaleOfTwo", {210, 10, 390, 40}, {{L, true, 1}, {R, true, 2}},
                   {{600, 300}}, {310, 10, 590, 40}, true, 2},
        LayoutCase{"ProportionalTopEdgeAtPercentScale", {10, 160, 390, 200}, {{T, true, 50}, {B}}, {{400, 500}},
                   {10, 260, 390, 400}},
        LayoutCase{"BackAtTheCreatedSizeAfterGrowingRestoresTheCreatedPlace", {350, 250, 380, 280}, {{R}, {B}},
                   {{700, 600}, kCreated}, {350, 250, 380, 280}},
        LayoutCase{"AtTheCreatedSizeNothingIsToBeDone", {350, 250, 380, 280}, {{R}, {B}}, {kCreated},
                   {350, 250, 380, 280}, false},
        LayoutCase{"MinimisingLeavesTheControlsWhereTheyWere", {350, 250, 380, 280}, {{R}, {B}},
                   {{500, 400}, {0, 0}}, {450, 350, 480, 380}, false},
        LayoutCase{"RestoredAtTheCreatedSizeAfterMinimisingTheGrownDialog", {350, 250, 380, 280}, {{R}, {B}},
                   {{500, 400}, {0, 0}, kCreated}, {350, 250, 380, 280}},
        LayoutCase{"LargeProportionsDoNotWrapAround", {0, 10, 40, 40}, {{L, true, 2'000'000}},
                   {{2000, 300}}, {32'000'000, 10, 32'000'040, 40}},
        LayoutCase{"EdgesBeyondTheIntRangeSaturate", {INT_MAX - 100, 10, INT_MAX - 10, 40}, {{L}, {R}},
                   {{1000, 300}}, {INT_MAX - 100, 10, INT_MAX, 40}},
        LayoutCase{"AnchoredEdgesThatCrossLeaveAnEmptyControl", {200, 10, 390, 40}, {{L}, {R}}, {{100, 300}},
                   {200, 10, 200, 40}, true, DialogLayout::kDefaultScale, {0, 0}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(DialogLayout, RefusesAScaleThatCannotDivide) {
  DialogLayout layout;
  layout.Start(kCreated);
  EXPECT_FALSE(layout.SetProportionScale(0));
  EXPECT_FALSE(layout.SetProportionScale(-2));
  EXPECT_EQ(layout.ProportionScale(), DialogLayout::kDefaultScale);
  const int control = 0;
  layout.AnchorProportional(&control, {200, 0, 220, 20}, kCreated, AnchorEdge::Left, 50);
  // The default scale still applies after the refusals: 200 pixels of growth times 50 / 100 moves
  // the left edge from 200 to 300, and the unanchored right edge follows.
  ASSERT_TRUE(layout.Resize({600, 300}));
  EXPECT_EQ(layout.Controls().at(&control).rect, (Rect{300, 0, 320, 20}));
}

TEST(DialogLayout, LaysOutEveryAnchoredControlAndNothingWithoutAnchors) {
  DialogLayout layout;
  layout.Start(kCreated);
  // With no anchors there is nothing to move, so even a real size change reports false.
  EXPECT_FALSE(layout.Resize({800, 600}));
  const int list = 0;
  // Same value as list but another address, hence a separate control.
  const int button = 0;
  for (AnchorEdge edge : {AnchorEdge::Left, AnchorEdge::Top, AnchorEdge::Right, AnchorEdge::Bottom})
    layout.AnchorToClient(&list, {10, 10, 390, 250}, kCreated, edge);
  layout.AnchorToClient(&button, {300, 260, 390, 290}, kCreated, AnchorEdge::Right);
  layout.AnchorToClient(&button, {300, 260, 390, 290}, kCreated, AnchorEdge::Bottom);
  // Comes after 800 by 600, yet the results are offsets of 100 and 50 from the created size.
  ASSERT_TRUE(layout.Resize({500, 350}));
  EXPECT_EQ(layout.Controls().at(&list).rect, (Rect{10, 10, 490, 300}));
  EXPECT_EQ(layout.Controls().at(&button).rect, (Rect{400, 310, 490, 340}));
}

}  // namespace
