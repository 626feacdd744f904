// CTxtView: the scrolling arithmetic of the trace view, kept apart from any
// screen so it can be driven by plain numbers. Sizes are in text cells: on a
// terminal the line height and the character width are both 1.
//
// The view owns nothing and knows its document only through the line count
// handed to each call. Every operation that moves the contents returns a
// CViewUpdate saying what the caller has to scroll and repaint; the caller
// applies it to whatever draws the lines.
#pragma once

#include <cstdint>

struct CSize {
    int cx = 0;
    int cy = 0;
    bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
    bool operator!=(const CSize& o) const { return !(*this == o); }
};

// What one view operation asks of the screen.
struct CViewUpdate {
    // Move the client area's contents up by this many rows (down when
    // negative) before repainting. A shift as large as the client height
    // leaves nothing worth moving: the whole area is in the repaint range then.
    int scrollBy = 0;
    // Rows [repaintTop, repaintBottom) of the client area to draw again; empty
    // when repaintTop >= repaintBottom.
    int repaintTop = 0;
    int repaintBottom = 0;
    // Clear the repaint range before drawing (a whole-view change).
    bool erase = false;

    bool Empty() const { return scrollBy == 0 && repaintTop >= repaintBottom; }
};

class CTxtView {
  public:
    enum class EScroll { kLineUp, kLineDown, kPageUp, kPageDown, kTop, kBottom, kThumb };

    explicit CTxtView(int lineHeight = 1) : m_nLineHeight(lineHeight) {}

    // The frame's largest size: the text area for `columns` by the smaller of
    // `maxLines` and `rows` (the -c, -l and -r settings), plus `frameExtra`
    // (what the frame adds around its view, such as the menu bar). Also
    // settles the scroll sizes.
    CSize InitialUpdate(int lineCount, CSize frameExtra, int16_t maxLines, int16_t columns,
                        int16_t rows);

    // The client area changed size: scroll sizes only, the caller repaints.
    void OnSize(int width, int height, int lineCount);

    // hint HINT_LINE_ADDED: one line was appended (and, with a full list, the
    // oldest went); any other hint: everything changed.
    CViewUpdate UpdateView(int hint, int lineCount);

    // Scrolling asked for by the user; `thumb` only counts for kThumb.
    CViewUpdate OnVScroll(EScroll code, int lineCount, int thumb = 0);
    // Wheel or keys moving by whole lines; negative goes towards the top.
    CViewUpdate ScrollLines(int lines, int lineCount);

    // Lines [first, last) that can be visible at the current position; a
    // line i is drawn at row i * line height - ScrollPos().
    void VisibleLines(int lineCount, int& first, int& last) const;

    const CSize& TotalSize() const { return m_sizeTotal; }
    const CSize& PageSize() const { return m_sizePage; }
    const CSize& LineSize() const { return m_sizeLine; }
    const CSize& ClientSize() const { return m_sizeClient; }
    int ScrollPos() const { return m_nScrollPos; }
    int LastLineCount() const { return nLastLineCount; }

  private:
    void UpdateScrollSizes(int lineCount);
    int MaxScrollPos() const;
    // Moves to `pos` (clamped) and reports the shift and the rows it exposed;
    // `contentShift` is how far the lines moved within the list meanwhile.
    CViewUpdate ScrollToPosition(int pos, int contentShift = 0);

    int m_nLineHeight;
    CSize m_sizeTotal;
    CSize m_sizePage;
    CSize m_sizeLine;
    CSize m_sizeClient;
    int m_nScrollPos = 0;
    int nLastLineCount = 0;
};
