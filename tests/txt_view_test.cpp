/*
 * Checks how a scrolling text view turns line counts, sizes and scroll requests into a scroll
 * position and a CViewUpdate, which says how far to move the picture and which band to repaint.
 * ViewAt brings a view into a known state, then each table row applies one more event and compares
 * the numbers. The tests pass line counts, never text, so an unchanged count after HINT_LINE_ADDED
 * stands for a full list that took one line in and dropped its oldest.
 */
#include "display/txt_view.h"

#include <gtest/gtest.h>

#include "display/txt_doc.h"

namespace {

// A view of `height` rows that has seen `before` lines arrive one by one and
// was then scrolled to `pos` by the user.
CTxtView ViewAt(int height, int before, int pos) {
    CTxtView view;
    view.OnSize(80, height, 0);
    // The view follows the end while lines arrive: with height 10 and 200 lines it stands at 190
    // until the thumb moves it.
    for (int k = 1; k <= before; ++k) view.UpdateView(HINT_LINE_ADDED, k);
    view.OnVScroll(CTxtView::EScroll::kThumb, before, pos);
    return view;
}

// A positive scrollBy shifts the picture up, and top and bottom bound the rows to paint
// afterwards. When the shift would reach the height of the view, nothing on screen can be reused,
// so scrollBy is 0 and the band is the whole view.
struct UpdateCase {
    const char* what;
    int height, before, pos, hint, after;
    int scrollBy, top, bottom;
    bool erase;
    int posAfter;
};

TEST(TxtView, UpdateViewScrollsAndRepaintsOnlyWhatChanged) {
    // In a full list the shift is the distance to the end plus the dropped line: 187 to 190 is 3,
    // plus 1 gives 4, so rows 6 to 10 are new. From 181 it is 9 plus 1, which equals the height of
    // 10 and becomes a full repaint. A growing list drops nothing, so 87 to 91 shifts by 4.
    const UpdateCase cases[] = {
        {"first line into an empty view", 10, 0, 0, HINT_LINE_ADDED, 1, 0, 0, 10, false, 0},
        {"view taller than its lines: no scrolling", 10, 3, 0, HINT_LINE_ADDED, 4, 0, 3, 10, false,
         0},
        {"the line that no longer fits scrolls by one", 10, 10, 0, HINT_LINE_ADDED, 11, 1, 9, 10,
         false, 1},
        {"full list at the end moves up one line", 10, 200, 190, HINT_LINE_ADDED, 200, 1, 9, 10,
         false, 190},
        {"full list shorter than the view moves up too", 10, 5, 0, HINT_LINE_ADDED, 5, 1, 4, 10,
         false, 0},
        {"scrolled far back: jump to the end, all new", 10, 200, 50, HINT_LINE_ADDED, 200, 0, 0, 10,
         false, 190},
        {"scrolled back a little in a full list: the distance and the dropped line", 10, 200, 187,
         HINT_LINE_ADDED, 200, 4, 6, 10, false, 190},
        {"scrolled back a little in a growing list: shift by the distance", 10, 100, 87,
         HINT_LINE_ADDED, 101, 4, 6, 10, false, 91},
        {"scrolled back one line short of a jump in a full list", 10, 200, 181, HINT_LINE_ADDED,
         200, 0, 0, 10, false, 190},
        {"scrolled to the top of a growing list", 10, 30, 0, HINT_LINE_ADDED, 31, 0, 0, 10, false,
         21},
        {"no line kept (-l0)", 10, 0, 0, HINT_LINE_ADDED, 0, 1, 0, 10, false, 0},
        {"full list in one row: nothing to move, all new", 1, 5, 4, HINT_LINE_ADDED, 5, 0, 0, 1,
         false, 4},
        {"cleared list: erase everything, back to the top", 10, 200, 190, 0, 0, 0, 0, 10, true, 0},
        {"any other hint repaints all and keeps the place", 10, 40, 12, 0, 40, 0, 0, 10, true, 12},
        {"no client area: nothing to paint", 0, 5, 0, HINT_LINE_ADDED, 6, 0, 0, 0, false, 6},
        {"full list without a client area: nothing moves", 0, 5, 5, HINT_LINE_ADDED, 5, 0, 0, 0,
         false, 5},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTxtView view = ViewAt(c.height, c.before, c.pos);
        // Ends the whole test if the view clamped the wanted start position, since the expected
        // values hold only for that start.
        ASSERT_EQ(view.ScrollPos(), c.pos);
        CViewUpdate u = view.UpdateView(c.hint, c.after);
        EXPECT_EQ(u.scrollBy, c.scrollBy);
        EXPECT_EQ(u.repaintTop, c.top);
        EXPECT_EQ(u.repaintBottom, c.bottom);
        EXPECT_EQ(u.erase, c.erase);
        EXPECT_EQ(view.ScrollPos(), c.posAfter);
        EXPECT_EQ(view.TotalSize(), (CSize{0, c.after}));
        EXPECT_EQ(view.PageSize(), (CSize{0, c.height}));
        EXPECT_EQ(view.LastLineCount(), c.after);
    }
}

TEST(TxtView, AtTheEndTheLastLinesFillTheViewFromItsTop) {
    CTxtView view = ViewAt(10, 200, 190);
    int first = 0, last = 0;
    view.VisibleLines(200, first, last);
    EXPECT_EQ(first, 190);
    EXPECT_EQ(last, 200);

    // The newest line lands on the row the band repaint covers.
    CViewUpdate u = view.UpdateView(HINT_LINE_ADDED, 200);
    EXPECT_EQ(199 - view.ScrollPos(), u.repaintTop);

    CTxtView partial = ViewAt(10, 4, 0);
    partial.VisibleLines(4, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 4);
}

// With lines taller than one cell the extent carries the remainder of the
// client height, so the view at its end shows whole lines from its top edge.
TEST(TxtView, RemainderOfTheClientHeightEndsTheScrollRange) {
    CTxtView view(16);
    view.OnSize(640, 100, 0);  // 6 whole lines and 4 pixels
    for (int k = 1; k <= 10; ++k) view.UpdateView(HINT_LINE_ADDED, k);
    // Ten lines of 16 make 160, and the 4 left-over pixels bring the extent to 164. Less the
    // client height of 100, the end lies at 64, a multiple of 16; without the remainder it would
    // be 60 and cut a line at the top edge.
    EXPECT_EQ(view.TotalSize(), (CSize{0, 164}));
    EXPECT_EQ(view.PageSize(), (CSize{0, 96}));
    EXPECT_EQ(view.LineSize(), (CSize{0, 16}));
    EXPECT_EQ(view.ScrollPos(), 64);  // line 4 at the top edge

    CViewUpdate u = view.UpdateView(HINT_LINE_ADDED, 10);  // full: one in, one out
    EXPECT_EQ(u.scrollBy, 16);
    // The newest line starts at 144 in the list and so at 80 in the view; the band runs on to 100
    // to include the 4 pixels below the last whole line.
    EXPECT_EQ(u.repaintTop, 9 * 16 - 64);
    EXPECT_EQ(u.repaintBottom, 100);

    view.OnVScroll(CTxtView::EScroll::kThumb, 10, 37);  // rounded down to a line
    EXPECT_EQ(view.ScrollPos(), 32);
}

struct ScrollCase {
    const char* what;
    CTxtView::EScroll code;
    int thumb;
    int posAfter, scrollBy, top, bottom;
};

// A step shorter than the view paints only the exposed edge, which is at the top when scrollBy is
// negative. A page of 10 rows replaces everything, so it gives a full repaint without a move.
TEST(TxtView, UserScrollingStaysInsideTheList) {
    // 50 lines in 10 rows, scrolled to line 20.
    const ScrollCase cases[] = {
        {"line up", CTxtView::EScroll::kLineUp, 0, 19, -1, 0, 1},
        {"line down", CTxtView::EScroll::kLineDown, 0, 21, 1, 9, 10},
        {"page up", CTxtView::EScroll::kPageUp, 0, 10, 0, 0, 10},
        {"page down", CTxtView::EScroll::kPageDown, 0, 30, 0, 0, 10},
        {"top", CTxtView::EScroll::kTop, 0, 0, 0, 0, 10},
        {"bottom", CTxtView::EScroll::kBottom, 0, 40, 0, 0, 10},
        {"thumb past the end", CTxtView::EScroll::kThumb, 400, 40, 0, 0, 10},
        {"thumb before the start", CTxtView::EScroll::kThumb, -5, 0, 0, 0, 10},
        {"thumb where it is", CTxtView::EScroll::kThumb, 20, 20, 0, 0, 0},
    };
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTxtView view = ViewAt(10, 50, 20);
        CViewUpdate u = view.OnVScroll(c.code, 50, c.thumb);
        EXPECT_EQ(view.ScrollPos(), c.posAfter);
        EXPECT_EQ(u.scrollBy, c.scrollBy);
        EXPECT_EQ(u.repaintTop, c.top);
        EXPECT_EQ(u.repaintBottom, c.bottom);
    }

    CTxtView atTop = ViewAt(10, 50, 0);
    EXPECT_TRUE(atTop.ScrollLines(-3, 50).Empty());
    CTxtView shortList = ViewAt(10, 4, 0);
    EXPECT_TRUE(shortList.OnVScroll(CTxtView::EScroll::kPageDown, 4).Empty());
}

// The furthest position is the line count less the height: 50 less 30 gives 20. At 60 rows that
// would be negative, so it stops at 0.
TEST(TxtView, GrowingTheViewPullsTheScrollPositionBack) {
    CTxtView view = ViewAt(10, 50, 40);
    view.OnSize(80, 30, 50);
    EXPECT_EQ(view.ScrollPos(), 20);
    view.OnSize(80, 60, 50);
    EXPECT_EQ(view.ScrollPos(), 0);
}

// The expected height is the smaller limit plus one row: 200 and 25 give 26, and a limit of 0
// still leaves 1.
TEST(TxtView, InitialUpdateSizesTheFrameForTheSmallerOfMaxLinesAndRows) {
    struct Case {
        int16_t maxLines, rows, columns;
        CSize expected;
    };
    const Case cases[] = {
        {200, 25, 80, {80, 26}},
        {10, 25, 80, {80, 11}},
        {500, 10, 132, {132, 11}},
        {0, 25, 80, {80, 1}},
    };
    for (const Case& c : cases) {
        CTxtView view;
        EXPECT_EQ(view.InitialUpdate(0, CSize{0, 1}, c.maxLines, c.columns, c.rows), c.expected)
            << c.maxLines << " " << c.rows;
    }
}

}  // namespace
