/*
 * Checks the drag source's three duties: starting a drag, deciding while it runs whether to go on,
 * drop or cancel, and handing out the dragged data by format. SetFiles stores the paths as one
 * shared HDROP block, and a drag starts only after that. GiveFeedback remembers the target's last
 * effect, which QueryContinueDrag consults when the button is released. A fake loop replaces the
 * window system, so no real drag takes place.
 */
#include "ui/drag_drop_source.h"

#include "ui/hdrop.h"

#include <gtest/gtest.h>

namespace {

using namespace zv::ui;

// The window system's drag as the source sees it: it records that it ran and answers with a fixed result.
class FakeLoop final : public DragDropLoop {
 public:
  HRESULT DoDragDrop(CDragDropSource&, DWORD allowedEffects, DWORD* effect) override {
    // Counted so a test can tell a refusal by the source from a result returned by the loop.
    ++runs;
    allowed = allowedEffects;
    *effect = DROPEFFECT_COPY;
    return DRAGDROP_S_DROP;
  }
  int runs = 0;
  DWORD allowed = 0;
};

const std::vector<std::u16string> kPaths{u"/usr/bin/gimp", u"/opt/office/soffice"};

TEST(DragDropSource, DragStartsOnlyOnceFilesAreSet) {
  CDragDropSource source;
  FakeLoop loop;
  // Neither an effect used here nor zero, so an unwanted write by the refused drag would show.
  DWORD effect = 77;
  EXPECT_EQ(source.DoDragDrop(loop, DROPEFFECT_COPY, &effect), E_FAIL);
  EXPECT_EQ(loop.runs, 0);
  EXPECT_EQ(effect, 77u);

  ASSERT_TRUE(source.SetFiles(kPaths));
  EXPECT_EQ(source.DoDragDrop(loop, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(loop.runs, 1);
  EXPECT_EQ(loop.allowed, DROPEFFECT_COPY);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
}

// Escape is decided first and cancels even over an accepting target. Next, a left button still
// down continues the drag, whatever other key bits are set. Otherwise the button was released, and
// the last effect decides: anything but DROPEFFECT_NONE drops, while NONE or no feedback at all
// cancels.
TEST(DragDropSource, EscapeCancelsTheButtonKeepsDraggingAndReleaseDropsOnlyWhereAccepted) {
  struct Case {
    const char* name;
    DWORD lastFeedback;  // none given when ~0
    bool escape;
    DWORD keys;
    HRESULT result;
  };
  const Case cases[] = {
      {"before any feedback, released", ~0u, false, 0, DRAGDROP_S_CANCEL},
      {"escape over a target that accepts", DROPEFFECT_COPY, true, MK_LBUTTON, DRAGDROP_S_CANCEL},
      {"button still down", DROPEFFECT_NONE, false, MK_LBUTTON, S_OK},
      {"button down, other keys too", DROPEFFECT_COPY, false, MK_LBUTTON | 4, S_OK},
      {"released over a target that accepts", DROPEFFECT_COPY, false, 0, DRAGDROP_S_DROP},
      {"released with only the right button down", DROPEFFECT_MOVE, false, 2, DRAGDROP_S_DROP},
      {"released over nothing that accepts", DROPEFFECT_NONE, false, 0, DRAGDROP_S_CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDragDropSource source;
    if (c.lastFeedback != ~0u) {
      // Only the last feedback counts.
      EXPECT_EQ(source.GiveFeedback(c.lastFeedback == DROPEFFECT_NONE ? DROPEFFECT_COPY : DROPEFFECT_NONE),
                DRAGDROP_S_USEDEFAULTCURSORS);
      // Comes after the opposite kind of effect: a NONE row is given COPY first, the others NONE.
      // A source that kept the first answer would fail.
      EXPECT_EQ(source.GiveFeedback(c.lastFeedback), DRAGDROP_S_USEDEFAULTCURSORS);
    }
    EXPECT_EQ(source.QueryContinueDrag(c.escape, c.keys), c.result);
  }
}

// The medium is matched as a bit mask, so a request for global memory or a stream is met with
// global memory, while a stream alone gives DV_E_TYMED. A wrong format, aspect or page index gives
// DV_E_FORMATETC, and any target device is refused with its own code.
TEST(DragDropSource, OffersTheFilesAsHDropInGlobalMemoryOnly) {
  struct Case {
    const char* name;
    FORMATETC format;
    HRESULT result;
  };
  const Case cases[] = {
      {"hdrop in global memory", {CF_HDROP, false, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, S_OK},
      {"hdrop in memory or a stream", {CF_HDROP, false, DVASPECT_CONTENT, -1, TYMED_HGLOBAL | TYMED_ISTREAM}, S_OK},
      {"hdrop in a stream only", {CF_HDROP, false, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, DV_E_TYMED},
      {"another format", {CF_TEXT, false, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_FORMATETC},
      {"another aspect", {CF_HDROP, false, 4, -1, TYMED_HGLOBAL}, DV_E_FORMATETC},
      {"a page of it", {CF_HDROP, false, DVASPECT_CONTENT, 0, TYMED_HGLOBAL}, DV_E_FORMATETC},
      {"for a target device", {CF_HDROP, true, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_DVTARGETDEVICE},
  };
  CDragDropSource source;
  // Before SetFiles the source offers nothing, not even its own HDROP format.
  EXPECT_EQ(source.QueryGetData(CDragDropSource::HDropFormat()), DV_E_FORMATETC);
  EXPECT_TRUE(source.EnumFormatEtc(1).empty());
  ASSERT_TRUE(source.SetFiles(kPaths));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(source.QueryGetData(c.format), c.result);
    // New for each row, so a refused request must leave its data null.
    STGMEDIUM medium;
    EXPECT_EQ(source.GetData(c.format, &medium), c.result);
    EXPECT_EQ(medium.data != nullptr, c.result == S_OK);
  }
  // Both directions list the same single format.
  for (DWORD direction : {1u, 2u}) {
    EXPECT_EQ(source.EnumFormatEtc(direction), std::vector<FORMATETC>{CDragDropSource::HDropFormat()});
  }
}

TEST(DragDropSource, GetDataHandsOutTheSameBlockWhichOutlivesTheCallersRelease) {
  CDragDropSource source;
  ASSERT_TRUE(source.SetFiles(kPaths));
  STGMEDIUM first;
  ASSERT_EQ(source.GetData(CDragDropSource::HDropFormat(), &first), S_OK);
  EXPECT_EQ(first.tymed, TYMED_HGLOBAL);
  // A raw pointer does not share ownership, so it can identify the block later without keeping it
  // alive.
  const std::vector<BYTE>* block = first.data.get();
  EXPECT_EQ(*first.data, BuildHDrop(kPaths));
  first = STGMEDIUM{};  // the caller releases its medium

  STGMEDIUM second;
  ASSERT_EQ(source.GetData(CDragDropSource::HDropFormat(), &second), S_OK);
  // The same address shows that the source kept its own reference and did not build the block
  // again.
  EXPECT_EQ(second.data.get(), block);
  EXPECT_EQ(ReadHDrop(*second.data), kPaths);

  // New files replace the block: one format still, the old block gone once its last holder lets it go.
  std::weak_ptr<const std::vector<BYTE>> old = second.data;
  // The last holder outside the source must let go before the list is replaced, or the weak
  // pointer would not expire below.
  second = STGMEDIUM{};
  ASSERT_TRUE(source.SetFiles({}));
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(source.EnumFormatEtc(1).size(), 1u);
  STGMEDIUM third;
  ASSERT_EQ(source.GetData(CDragDropSource::HDropFormat(), &third), S_OK);
  // Even an empty list gives a complete block, which reads back as no paths.
  EXPECT_EQ(third.data->size(), 22u);
  EXPECT_TRUE(ReadHDrop(*third.data).empty());
}

TEST(DragDropSource, SetDataTakesMediaOverOnlyAndKeepsTheirKind) {
  CDragDropSource source;
  auto text = std::make_shared<const std::vector<BYTE>>(std::vector<BYTE>{'h', 'i', 0});
  const FORMATETC textFormat{CF_TEXT, false, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  // Without the flag that hands the medium over, the source refuses it and stores nothing, as the
  // next query shows.
  EXPECT_EQ(source.SetData(textFormat, STGMEDIUM{TYMED_HGLOBAL, text}, false), E_NOTIMPL);
  EXPECT_EQ(source.QueryGetData(textFormat), DV_E_FORMATETC);
  EXPECT_EQ(source.SetData({CF_TEXT, true, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, STGMEDIUM{TYMED_HGLOBAL, text}, true),
            DV_E_DVTARGETDEVICE);

  // The entry takes the kind of the medium stored, whatever the format asked.
  EXPECT_EQ(source.SetData(textFormat, STGMEDIUM{TYMED_ISTREAM, text}, true), S_OK);
  // Stored under a global memory format but with a stream medium, so the entry now answers stream
  // requests and turns global memory away.
  EXPECT_EQ(source.QueryGetData(textFormat), DV_E_TYMED);
  EXPECT_EQ(source.QueryGetData({CF_TEXT, false, DVASPECT_CONTENT, -1, TYMED_ISTREAM}), S_OK);
  // Just one entry, so the two refused calls above left nothing behind.
  EXPECT_EQ(source.EnumFormatEtc(1).size(), 1u);

  // Data set by hand is no file list: the drag still refuses to start.
  FakeLoop loop;
  DWORD effect = 0;
  EXPECT_EQ(source.DoDragDrop(loop, DROPEFFECT_COPY, &effect), E_FAIL);
}

}  // namespace
