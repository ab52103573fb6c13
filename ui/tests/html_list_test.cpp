/*
 * Drives an HtmlList without a window: the tests call its mouse, key, scroll and paint methods
 * directly and check its state, what it told its owner and what it drew on a recording canvas.
 * Fakes with fixed text and image sizes make the expected pixels computable by hand. The click,
 * key and scroll tables use items with given heights, so their geometry does not depend on
 * wrapping. Where a table compares notifications, selection and position are set up first and the
 * owner's record is then cleared.
 */
#include "ui/html_list.h"

#include "ui/testsupport/recording_canvas.h"
#include "ui/virtual_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zv::ui::Colour;
using zv::ui::FontStyle;
using zv::ui::HtmlList;
using zv::ui::HtmlListNotify;
using zv::ui::HtmlListScroll;
using zv::ui::Point;
using zv::ui::Rect;
using zv::ui::Size;
using zvtest::RecordingCanvas;

// Every character (and so every space) 7 pixels wide, lines 14 pixels high.
class SevenPixelMeasure final : public zv::ui::TextMeasure {
 public:
  Size TextExtent(std::u16string_view text, const FontStyle&) const override {
    return {static_cast<int>(text.size()) * 7, 14};
  }
};

// Images 32 x 24 pixels; records where each was painted.
class FakeImages final : public zv::ui::HtmlListImages {
 public:
  explicit FakeImages(int count) : count(count) {}
  int Count() const override { return count; }
  std::optional<Size> ImageSize(int image) const override {
    if (image < 0 || image >= count) return std::nullopt;
    return Size{32, 24};
  }
  void Draw(zv::ui::Canvas&, int image, Point origin) const override { drawn.push_back({image, origin}); }

  struct Drawn {
    int image;
    Point origin;
    bool operator==(const Drawn&) const = default;
  };
  int count;
  mutable std::vector<Drawn> drawn;
};

// What the owner heard, in short: code and index; it swallows keys while `swallowKeys` is set.
class RecordingOwner final : public zv::ui::HtmlListOwner {
 public:
  bool OnHtmlListNotify(const HtmlListNotify& notify) override {
    // Recorded before the answer is worked out, so a swallowed key is still among the things
    // heard.
    heard.push_back(notify);
    return notify.code == zv::ui::HTMLLIST_KEYDOWN && swallowKeys;
  }
  std::vector<std::pair<int, int>> Codes() const {
    // In the pairs expected below, 6 is a key press, 2 the button press that opens a click, 5 a
    // toggled check box, 1 a selection set or cleared and 0 the creation.
    std::vector<std::pair<int, int>> codes;
    for (const HtmlListNotify& n : heard) codes.emplace_back(n.code, n.index);
    return codes;
  }
  std::vector<HtmlListNotify> heard;
  bool swallowKeys = false;
};

using Codes = std::vector<std::pair<int, int>>;

// Ten words of four letters: 35 pixels a word with its space.
const std::u16string kTenWords = u"aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj";

class HtmlListTest : public ::testing::Test {
 protected:
  SevenPixelMeasure measure;
  RecordingOwner owner;
  // Declared last because it is built from the two members above; members are destroyed in reverse
  // order, so those two outlive it.
  HtmlList list{measure, &owner};
};

// Five words take 5 * 28 + 4 * 7 = 168 of the 185 pixels and a sixth would make 203, so ten words
// need two lines: 28 + 10 = 38. Check boxes leave 159, enough for four words (133), so three
// lines. An image leaves 185 - 52 = 133, exactly four words. With both, 107 holds three (98), so
// four lines and 66.
TEST_F(HtmlListTest, MeasuresWrappedMarkupInTheRoomLeftByCheckBoxAndImage) {
  struct Case {
    const char* name;
    DWORD style;
    int images;  // in the image list; -1 for no image list
    int clientWidth;
    std::u16string text;
    int image;
    int format;
    int height;  // given to InsertItem
    // With breaks, the second line starts at 14, the paragraph one and a half lines further at 35,
    // and its own line ends at 49; plus 10 is 59. At width 16 a single pixel is left, yet a line
    // still takes one character, so "ab" needs two lines.
    int expected;
  };
  // A line is 14 pixels, plus 10 for the item; text room = width - 5 (- 26 with check boxes) - image room - 10.
  const Case cases[] = {
      {"one word", 0, -1, 200, u"a", 0, 1, 0, 24},
      {"empty text is one line", 0, -1, 200, u"", 0, 1, 0, 24},
      {"five words a line in 185 pixels", 0, -1, 200, kTenWords, 0, 1, 0, 38},
      {"check boxes leave four a line", zv::ui::HTMLLIST_CHECKBOXES, -1, 200, kTenWords, 0, 1, 0, 52},
      {"an image takes its width and 20", zv::ui::HTMLLIST_IMAGES, 3, 200, kTenWords, 1, 1, 0, 52},
      {"image and check box", zv::ui::HTMLLIST_IMAGES | zv::ui::HTMLLIST_CHECKBOXES, 3, 200, kTenWords, 1, 1, 0, 66},
      {"an image index the list lacks takes no room", zv::ui::HTMLLIST_IMAGES, 3, 200, kTenWords, 7, 1, 0, 38},
      {"images without the style take no room", 0, 3, 200, kTenWords, 1, 1, 0, 38},
      {"an empty image list takes no room", zv::ui::HTMLLIST_IMAGES, 0, 200, kTenWords, 0, 1, 0, 38},
      {"bold and breaks", 0, -1, 200, u"<b>Fast</b> disk<br>second line<p>third", 0, 1, 0, 59},
      {"too narrow for a word still advances", 0, -1, 16, u"ab", 0, 1, 0, 38},
      {"a given height is kept", zv::ui::HTMLLIST_CHECKBOXES, -1, 200, kTenWords, 0, 1, 30, 30},
      {"another format has no height", 0, -1, 200, kTenWords, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The -1 must not reach the fake as a count. No image list is attached then, which is a
    // different case from attaching an empty one.
    FakeImages images(std::max(c.images, 0));
    HtmlList subject(measure, nullptr);
    subject.SetStyle(c.style);
    if (c.images >= 0) subject.SetImageList(&images);
    subject.Resize({c.clientWidth, 300});
    EXPECT_EQ(subject.InsertItem(c.text, c.image, c.format, c.height), 0);
    EXPECT_EQ(subject.Item(0).height, c.expected);
    EXPECT_EQ(subject.TotalHeight(), c.expected);
  }
}

TEST_F(HtmlListTest, ResizeAndStyleMeasureAgainExceptGivenHeights) {
  list.Resize({200, 100});
  list.InsertItem(kTenWords, 0);
  list.InsertItem(kTenWords, 0, zv::ui::HTMLLIST_FORMAT_HTML, 30);
  EXPECT_EQ(list.TotalHeight(), 38 + 30);

  list.SetStyle(zv::ui::HTMLLIST_CHECKBOXES);
  EXPECT_EQ(list.Item(0).height, 52);
  EXPECT_EQ(list.TotalHeight(), 52 + 30);

  // 400 - 5 - 26 - 10 = 359 pixels hold all ten words (10 * 28 + 9 * 7 = 343), so the measured
  // item shrinks to one line.
  list.Resize({400, 100});
  EXPECT_EQ(list.Item(0).height, 24);
  EXPECT_EQ(list.Item(1).height, 30);
  EXPECT_EQ(list.TotalHeight(), 24 + 30);

  list.DeleteAllItems();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.TotalHeight(), 0);
}

// Three items of 40, 60 and 40 pixels in a client area 200 x 100, with check boxes.
void FillThree(HtmlList& list) {
  // The items cover y 0 to 39, 40 to 99 and 100 to 139. Their 140 pixels exceed the window by 40,
  // so 40 is the furthest position the click cases can scroll to.
  list.Create(1234);
  list.SetStyle(zv::ui::HTMLLIST_CHECKBOXES);
  list.Resize({200, 100});
  for (int height : {40, 60, 40}) list.InsertItem(u"item", 0, zv::ui::HTMLLIST_FORMAT_HTML, height);
}

class HtmlListClickTest : public HtmlListTest {
 protected:
  void SetUp() override {
    FillThree(list);
    owner.heard.clear();
  }
};

// A check box is 16 pixels wide and high, starts at x 10 and is centred in its item: y 12 to 27 in
// the first, 62 to 77 in the second. A click in it also selects the item, and the owner hears of
// the button, the check and the selection in that order. At y 145, below the 140 pixels of items,
// the selection is cleared and the owner is told with index -1.
TEST_F(HtmlListTest, ClickSelectsTheItemHitTogglesItsCheckBoxOrClearsTheSelection) {
  struct Case {
    const char* name;
    int scroll;
    int selectedBefore;
    Point point;
    int selected;
    Codes codes;
    std::vector<bool> checks;
  };
  const std::vector<bool> none{false, false, false};
  const Case cases[] = {
      {"first item", 0, -1, {100, 10}, 0, {{2, -1}, {1, 0}}, none},
      {"top edge of the second", 0, -1, {100, 40}, 1, {{2, -1}, {1, 1}}, none},
      {"last pixel of the second", 0, 2, {199, 99}, 1, {{2, -1}, {1, 1}}, none},
      {"check box of the first", 0, -1, {10, 12}, 0, {{2, -1}, {5, 0}, {1, 0}}, {true, false, false}},
      {"check box's last pixel", 0, -1, {25, 27}, 0, {{2, -1}, {5, 0}, {1, 0}}, {true, false, false}},
      {"beside the check box", 0, -1, {26, 27}, 0, {{2, -1}, {1, 0}}, none},
      {"check box of the second", 0, -1, {15, 62}, 1, {{2, -1}, {5, 1}, {1, 1}}, {false, true, false}},
      {"below the last item", 0, 1, {100, 145}, -1, {{2, -1}, {1, -1}}, none},
      {"scrolled: top of the window is the second", 40, -1, {100, 0}, 1, {{2, -1}, {1, 1}}, none},
      {"scrolled: check box of the third", 40, 0, {12, 80}, 2, {{2, -1}, {5, 2}, {1, 2}}, {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingOwner owner;
    HtmlList subject(measure, &owner);
    FillThree(subject);
    // At x 100 the click is right of the check box, so it selects without toggling. The position
    // is set afterwards, so it holds whatever selecting did to it.
    if (c.selectedBefore >= 0) subject.LButtonDown({100, subject.ItemRect(c.selectedBefore).top});
    subject.VScroll(HtmlListScroll::ThumbPosition, c.scroll);
    owner.heard.clear();

    subject.LButtonDown(c.point);
    EXPECT_EQ(subject.Selected(), c.selected);
    EXPECT_EQ(owner.Codes(), c.codes);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(subject.GetCheck(i), c.checks[static_cast<std::size_t>(i)]) << i;
  }
}

TEST_F(HtmlListClickTest, NotificationsCarryTheControlIdTextAndNewCheckState) {
  list.LButtonDown({12, 20});
  ASSERT_EQ(owner.heard.size(), 3u);
  for (const HtmlListNotify& n : owner.heard) EXPECT_EQ(n.controlId, 1234);
  EXPECT_FALSE(owner.heard[0].text.has_value());
  EXPECT_EQ(owner.heard[1].text, u"item");
  EXPECT_TRUE(owner.heard[1].checkState);
  EXPECT_EQ(owner.heard[2].text, u"item");

  owner.heard.clear();
  // Below the items the selection notification still comes, but without text, as there is no item
  // to take it from.
  list.LButtonDown({100, 300});
  ASSERT_EQ(owner.heard.size(), 2u);
  EXPECT_FALSE(owner.heard[1].text.has_value());

  owner.heard.clear();
  list.RButtonDown();
  ASSERT_EQ(owner.heard.size(), 1u);
  EXPECT_EQ(owner.heard[0].code, zv::ui::HTMLLIST_RBUTTONDOWN);
  // An optional without a value never equals a value, so this also demands that the text is
  // present, unlike the left button's.
  EXPECT_EQ(owner.heard[0].text, u"");
}

TEST_F(HtmlListTest, CreationTellsTheOwner) {
  list.Create(77);
  // Index -1, as no item is concerned; the id must already be stored when the owner is told.
  EXPECT_EQ(owner.Codes(), (Codes{{0, -1}}));
  EXPECT_EQ(owner.heard[0].controlId, 77);
}

// Ten items of 50 pixels in a window of 200 scroll to 300 at most. A move scrolls just far enough:
// down to item 4 needs its bottom, 250, at the window's bottom, so position 50; up to item 3 puts
// its top, 150, at the window's top. With nothing selected, Down takes the last item and Up the
// first. At either end the selection stays, but the owner is notified again.
TEST_F(HtmlListTest, KeysMoveTheSelectionToggleChecksAndScrollItIntoView) {
  struct Case {
    const char* name;
    int count;  // items of 50 pixels in a client area 200 pixels high
    DWORD style;
    int selectedBefore;
    int scrollBefore;
    WORD key;
    bool handled;
    int selected;
    int scroll;
    Codes codes;  // after the key's own notification
    bool checkOfSelected;
  };
  using zv::ui::HTMLLIST_CHECKBOXES;
  const Case cases[] = {
      {"down on an empty list", 0, 0, -1, 0, VK_DOWN, true, -1, 0, {}, false},
      {"up on an empty list", 0, 0, -1, 0, VK_UP, true, -1, 0, {}, false},
      {"down with none selects the last", 10, 0, -1, 0, VK_DOWN, true, 9, 300, {{1, 9}}, false},
      {"up with none selects the first", 10, 0, -1, 300, VK_UP, true, 0, 0, {{1, 0}}, false},
      {"down moves one", 10, 0, 2, 0, VK_DOWN, true, 3, 0, {{1, 3}}, false},
      {"down to a hidden item shows its bottom", 10, 0, 3, 0, VK_DOWN, true, 4, 50, {{1, 4}}, false},
      {"up above the window shows its top", 10, 0, 4, 200, VK_UP, true, 3, 150, {{1, 3}}, false},
      {"up stays on the first", 10, 0, 0, 0, VK_UP, true, 0, 0, {{1, 0}}, false},
      {"down stays on the last", 10, 0, 9, 300, VK_DOWN, true, 9, 300, {{1, 9}}, false},
      {"space toggles the selected check", 3, HTMLLIST_CHECKBOXES, 1, 0, VK_SPACE, true, 1, 0, {{5, 1}}, true},
      {"space without check boxes", 3, 0, 1, 0, VK_SPACE, true, 1, 0, {}, false},
      {"space without a selection", 3, HTMLLIST_CHECKBOXES, -1, 0, VK_SPACE, true, -1, 0, {}, false},
      {"other keys go on to the window", 3, HTMLLIST_CHECKBOXES, 1, 0, VK_RETURN, false, 1, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingOwner owner;
    HtmlList subject(measure, &owner);
    subject.SetStyle(c.style);
    subject.Resize({200, 200});
    for (int i = 0; i < c.count; ++i) subject.InsertItem(u"x", 0, zv::ui::HTMLLIST_FORMAT_HTML, 50);
    // Select, then scroll, then clear the record: the key has to find the state the case names,
    // with nothing of the setup left in what was heard.
    if (c.selectedBefore >= 0) subject.LButtonDown({100, subject.ItemRect(c.selectedBefore).top});
    subject.VScroll(HtmlListScroll::ThumbPosition, c.scrollBefore);
    owner.heard.clear();

    bool handled = false;
    EXPECT_NO_THROW(handled = subject.KeyDown(c.key));
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(subject.Selected(), c.selected);
    EXPECT_EQ(subject.ScrollPos(), c.scroll);
    // Stops on an empty record, since the lines below read its first element and erase it.
    ASSERT_FALSE(owner.heard.empty());
    EXPECT_EQ(owner.heard[0].code, zv::ui::HTMLLIST_KEYDOWN);
    EXPECT_EQ(owner.heard[0].key, c.key);
    Codes after = owner.Codes();
    after.erase(after.begin());
    EXPECT_EQ(after, c.codes);
    EXPECT_EQ(subject.GetCheck(c.selected), c.checkOfSelected);
  }
}

TEST_F(HtmlListTest, TheOwnerCanSwallowAnyKey) {
  list.SetStyle(zv::ui::HTMLLIST_CHECKBOXES);
  list.Resize({200, 100});
  for (int i = 0; i < 3; ++i) list.InsertItem(u"x", 0, zv::ui::HTMLLIST_FORMAT_HTML, 50);
  // Selects the middle item, so that Up and Down would have somewhere to go and Space a check box
  // to toggle. Down would also scroll, to 150 - 100 = 50.
  list.LButtonDown({100, 60});
  owner.swallowKeys = true;
  owner.heard.clear();
  for (WORD key : {VK_UP, VK_DOWN, VK_SPACE, VK_RETURN}) EXPECT_TRUE(list.KeyDown(key));
  EXPECT_EQ(owner.Codes(), (Codes{{6, -1}, {6, -1}, {6, -1}, {6, -1}}));
  EXPECT_EQ(list.Selected(), 1);
  EXPECT_FALSE(list.GetCheck(1));
  EXPECT_EQ(list.ScrollPos(), 0);
}

TEST_F(HtmlListTest, ChecksOfIndexesWithoutItemAreIgnored) {
  list.Resize({200, 100});
  list.InsertItem(u"one", 0);
  list.InsertItem(u"two", 0);
  // Before the first, one past the last and far beyond: setting must neither throw nor change the
  // two real items.
  for (int index : {-1, 2, 1000}) {
    EXPECT_NO_THROW(list.SetCheck(index, true)) << index;
    EXPECT_FALSE(list.GetCheck(index)) << index;
  }
  EXPECT_FALSE(list.GetCheck(0));
  EXPECT_FALSE(list.GetCheck(1));
  list.SetCheck(1, true);
  EXPECT_TRUE(list.GetCheck(1));
}

TEST_F(HtmlListTest, EmptyingTheListForgetsTheSelection) {
  list.SetStyle(zv::ui::HTMLLIST_CHECKBOXES);
  list.Resize({200, 100});
  for (int i = 0; i < 3; ++i) list.InsertItem(u"x", 0, zv::ui::HTMLLIST_FORMAT_HTML, 50);
  list.LButtonDown({100, 60});
  ASSERT_EQ(list.Selected(), 1);
  list.DeleteAllItems();
  EXPECT_EQ(list.Selected(), -1);
  list.InsertItem(u"new", 0, zv::ui::HTMLLIST_FORMAT_HTML, 50);
  // A leftover selection of 1 would point past the single new item here. Inserting must not select
  // that item either, so Space leaves it unchecked.
  EXPECT_NO_THROW(list.KeyDown(VK_SPACE));
  EXPECT_FALSE(list.GetCheck(0));
}

// A wheel turn counts by its sign alone: -1 and -120 both move 40 down, and 960 moves 40 up, from
// 100 to 60. Results are held within 0 and 300, so a line down from 280 ends at 300 and a wheel
// turn up from 20 at 0.
TEST_F(HtmlListTest, ScrollBarStepsBy50AndTheWheelBy40WithinTheRange) {
  struct Case {
    const char* name;
    int from;
    HtmlListScroll request;  // ignored when wheel is not 0
    int track;
    int wheel;
    int to;
  };
  // Ten items of 50 pixels in a window 200 pixels high: the position runs from 0 to 300.
  const Case cases[] = {
      {"line down", 0, HtmlListScroll::LineDown, 0, 0, 50},
      {"page down steps the same", 100, HtmlListScroll::PageDown, 0, 0, 150},
      {"line down near the end stops there", 280, HtmlListScroll::LineDown, 0, 0, 300},
      {"line down at the end", 300, HtmlListScroll::LineDown, 0, 0, 300},
      {"line up", 120, HtmlListScroll::LineUp, 0, 0, 70},
      {"page up near the top stops there", 30, HtmlListScroll::PageUp, 0, 0, 0},
      {"thumb track", 0, HtmlListScroll::ThumbTrack, 123, 0, 123},
      {"thumb past the end", 0, HtmlListScroll::ThumbPosition, 1000, 0, 300},
      {"wheel towards the user", 100, HtmlListScroll::LineUp, 0, -120, 140},
      {"a small wheel turn", 100, HtmlListScroll::LineUp, 0, -1, 140},
      {"a big wheel turn", 100, HtmlListScroll::LineUp, 0, 960, 60},
      {"wheel at the end", 290, HtmlListScroll::LineUp, 0, -120, 300},
      {"wheel at the top", 20, HtmlListScroll::LineUp, 0, 120, 0},
  };
  list.Resize({200, 200});
  for (int i = 0; i < 10; ++i) list.InsertItem(u"x", 0, zv::ui::HTMLLIST_FORMAT_HTML, 50);
  ASSERT_EQ(list.ScrollMax(), 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.VScroll(HtmlListScroll::ThumbPosition, c.from);
    ASSERT_EQ(list.ScrollPos(), c.from);
    if (c.wheel != 0) {
      list.MouseWheel(c.wheel);
    } else {
      list.VScroll(c.request, c.track);
    }
    EXPECT_EQ(list.ScrollPos(), c.to);
  }

  // A taller window shows everything: nothing to scroll; shrinking the list pulls the position back.
  list.VScroll(HtmlListScroll::ThumbPosition, 300);
  // The range shrinks to 500 - 400 = 100 and pulls the position down from 300. At 600 the
  // difference is negative and the maximum is held at 0.
  list.Resize({200, 400});
  EXPECT_EQ(list.ScrollPos(), 100);
  list.Resize({200, 600});
  EXPECT_EQ(list.ScrollMax(), 0);
  list.MouseWheel(-120);
  EXPECT_EQ(list.ScrollPos(), 0);
}

// Two items with check boxes and images in a window 300 x 200; the second selected and focused.
TEST_F(HtmlListTest, PaintsBackgroundsCheckBoxesImagesTextAndFocus) {
  FakeImages images(2);
  list.SetStyle(zv::ui::HTMLLIST_CHECKBOXES | zv::ui::HTMLLIST_IMAGES | zv::ui::HTMLLIST_SEPARATORS);
  list.SetImageList(&images);
  list.Resize({300, 200});
  list.InsertItem(u"first", 0);                                 // one line: 24 pixels
  list.InsertItem(u"second", 1, zv::ui::HTMLLIST_FORMAT_HTML, 60);  // given height: no top margin
  list.SetCheck(1, true);
  list.LButtonDown({200, 30});
  list.SetFocus(true);
  ASSERT_EQ(list.Selected(), 1);

  RecordingCanvas canvas;
  list.Paint(canvas, {0, 0, 300, 200});

  EXPECT_EQ(canvas.ColourAt(150, 10), list.backColour);
  EXPECT_EQ(canvas.ColourAt(150, 50), HtmlList::kSelectionColour);
  EXPECT_EQ(canvas.ColourAt(150, 150), list.backColour);  // below the items
  EXPECT_EQ(canvas.ColourAt(0, 10), Colour::Rgb(160, 160, 160));   // separator on the left
  EXPECT_EQ(canvas.ColourAt(150, 23), Colour::Rgb(160, 160, 160));  // and at the bottom
  // Check boxes at x 10..25, centred: the well is white; only the checked one has its tick.
  EXPECT_EQ(canvas.ColourAt(13, 12), Colour::Rgb(255, 255, 255));
  EXPECT_EQ(canvas.ColourAt(13, 24 + 30), Colour::Rgb(255, 255, 255));
  ASSERT_EQ(canvas.lines.size(), 7u);
  // The second item's box starts at 24 + (60 - 16) / 2 = 46. A first line no higher than that
  // shows that the unchecked box drew none before it.
  EXPECT_GE(canvas.lines.front().from.y, 24 + 22);
  // Images right of the check box, centred on the item.
  EXPECT_EQ(images.drawn, (std::vector<FakeImages::Drawn>{{0, {26, 0}}, {1, {26, 24 + 18}}}));
  // Text right of the image: 32 + 20 + 21; 5 pixels down unless the height was given.
  ASSERT_EQ(canvas.texts.size(), 2u);
  // The 5 pixels are half of the 10 that measuring adds to the text's height. With a given height
  // the text starts at the item's own top, 24.
  EXPECT_EQ(canvas.texts[0].origin, (Point{73, 5}));
  EXPECT_EQ(canvas.texts[0].text, u"first");
  EXPECT_EQ(canvas.texts[1].origin, (Point{73, 24}));
  // The focus frame's dots on the selected item's corners.
  EXPECT_EQ(canvas.ColourAt(0, 24), list.textColour);
  EXPECT_EQ(canvas.ColourAt(299, 83), list.textColour);

  // Items wholly outside the clip box are not painted; the window is scrolled by its position.
  RecordingCanvas clipped;
  // The first item ends at 24, above the clip's top of 40. The second reaches into the clip, so
  // its text is painted although its origin lies above it.
  list.Paint(clipped, {0, 40, 300, 60});
  ASSERT_EQ(clipped.texts.size(), 1u);
  EXPECT_EQ(clipped.texts[0].text, u"second");
}

}  // namespace
