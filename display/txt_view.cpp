/*
 * Works out, purely in rows, which lines a window shows and what has to be shifted and redrawn
 * when they move. UpdateView, OnVScroll and ScrollLines first refresh the scroll sizes from the
 * line count; a requested move then goes through ScrollToPosition, which clamps it and fills in
 * the CViewUpdate. The position stays a multiple of the line height, so a line always starts at
 * row 0.
 */
#include "display/txt_view.h"

#include <algorithm>

#include "display/txt_doc.h"

namespace {

// The union of two row ranges, an empty one counting as nothing.
void Include(CViewUpdate& u, int top, int bottom) {
    if (top >= bottom) return;
    if (u.repaintTop >= u.repaintBottom) {
        u.repaintTop = top;
        u.repaintBottom = bottom;
        return;
    }
    // One span has to cover both ranges, gap included: rows 0 to 2 and 8 to 10 become 0 to 10.
    u.repaintTop = std::min(u.repaintTop, top);
    u.repaintBottom = std::max(u.repaintBottom, bottom);
}

void ClipToClient(CViewUpdate& u, int height) {
    u.repaintTop = std::max(u.repaintTop, 0);
    u.repaintBottom = std::min(u.repaintBottom, height);
}

}  // namespace

// The rows left over below the last whole line count towards the total, which puts the furthest
// position on a line start: height 10, line height 3 and 5 lines give a total of 16 and a limit of
// 6, where 15 would give 5. The line height is a divisor and must not be zero.
void CTxtView::UpdateScrollSizes(int lineCount) {
    const int h = m_sizeClient.cy;
    const int n = h / m_nLineHeight;
    const int r = h % m_nLineHeight;
    m_sizeTotal = {0, lineCount * m_nLineHeight + r};
    m_sizePage = {0, n * m_nLineHeight};
    m_sizeLine = {0, m_nLineHeight};
    // A shorter extent or a taller client pulls the position back into range.
    m_nScrollPos = std::min(m_nScrollPos, MaxScrollPos());
}

int CTxtView::MaxScrollPos() const {
    return std::max(0, m_sizeTotal.cy - m_sizeClient.cy);
}

CSize CTxtView::InitialUpdate(int lineCount, CSize frameExtra, int16_t maxLines, int16_t columns,
                              int16_t rows) {
    UpdateScrollSizes(lineCount);
    const int shown = std::min<int>(maxLines, rows);
    return {columns + frameExtra.cx, m_nLineHeight * shown + frameExtra.cy};
}

void CTxtView::OnSize(int width, int height, int lineCount) {
    // Negative sizes become zero, so the page size and remainder derived from them cannot be
    // negative.
    m_sizeClient = {std::max(width, 0), std::max(height, 0)};
    UpdateScrollSizes(lineCount);
}

CViewUpdate CTxtView::ScrollToPosition(int pos, int contentShift) {
    CViewUpdate u;
    pos = std::max(0, std::min(pos, MaxScrollPos()));
    const int h = m_sizeClient.cy;
    // With line height 1, going from 5 to 8 while the list dropped its oldest line shifts the
    // contents by 4, exposing the bottom four rows.
    const int delta = pos - m_nScrollPos + contentShift;
    m_nScrollPos = pos;
    if (delta == 0) return u;
    if (delta >= h || -delta >= h) {
        Include(u, 0, h);
        return u;
    }
    u.scrollBy = delta;
    if (delta > 0)
        Include(u, h - delta, h);
    else
        Include(u, 0, -delta);
    return u;
}

CViewUpdate CTxtView::UpdateView(int hint, int lineCount) {
    UpdateScrollSizes(lineCount);
    const int h = m_sizeClient.cy;
    const int r = h % m_nLineHeight;
    CViewUpdate u;
    if (hint == HINT_LINE_ADDED) {
        const int target = m_sizeTotal.cy > h ? m_sizeTotal.cy - h : 0;
        // An append that leaves the count unchanged must have pushed out the oldest line.
        const bool full = lineCount == nLastLineCount;
        if (m_nScrollPos != target) {
            // A user who had scrolled back is brought to the newest line. With
            // a full list every line also moved up one place in the list, so
            // what is on the screen has to move one line further.
            u = ScrollToPosition(target, full ? m_nLineHeight : 0);
        } else if (full) {
            // Full list: one line came, the oldest went; the rest moves up.
            if (m_nLineHeight < h)
                u.scrollBy = m_nLineHeight;
            else
                Include(u, 0, h);
        }
        // The newest line's first row: 16 - 1 - 3 - 6 = 6 in the example at UpdateScrollSizes. An
        // empty list makes it negative, hence the clipping below.
        Include(u, m_sizeTotal.cy - r - m_nLineHeight - m_nScrollPos, h);
    } else {
        Include(u, 0, h);
        u.erase = true;
    }
    ClipToClient(u, h);
    nLastLineCount = lineCount;
    return u;
}

CViewUpdate CTxtView::OnVScroll(EScroll code, int lineCount, int thumb) {
    UpdateScrollSizes(lineCount);
    int pos = m_nScrollPos;
    switch (code) {
        case EScroll::kLineUp:
            pos -= m_sizeLine.cy;
            break;
        case EScroll::kLineDown:
            pos += m_sizeLine.cy;
            break;
        case EScroll::kPageUp:
            pos -= m_sizePage.cy;
            break;
        case EScroll::kPageDown:
            pos += m_sizePage.cy;
            break;
        case EScroll::kTop:
            pos = 0;
            break;
        case EScroll::kBottom:
            pos = MaxScrollPos();
            break;
        case EScroll::kThumb:
            // Rounds down to a line start: 7 becomes 6 at line height 3.
            pos = thumb - thumb % m_nLineHeight;
            break;
    }
    CViewUpdate u = ScrollToPosition(pos);
    ClipToClient(u, m_sizeClient.cy);
    return u;
}

CViewUpdate CTxtView::ScrollLines(int lines, int lineCount) {
    UpdateScrollSizes(lineCount);
    CViewUpdate u = ScrollToPosition(m_nScrollPos + lines * m_sizeLine.cy);
    ClipToClient(u, m_sizeClient.cy);
    return u;
}

void CTxtView::VisibleLines(int lineCount, int& first, int& last) const {
    const int rows = m_sizeClient.cy / m_nLineHeight;
    first = m_nScrollPos / m_nLineHeight;
    // The extra line is the one partly showing in the leftover rows.
    last = std::min(first + rows + 1, lineCount);
    // A list that shrank since the last update can end before the position; the range is then
    // empty, not reversed.
    if (last < first) last = first;
}
