/*
 * Models a modal box as plain data, without drawing it. The constructor cuts the text into lines,
 * Layout turns them into cell positions for a given owner and screen, and OnKey records the
 * closing. Layout changes nothing in the box, so it can be asked again whenever the screen size
 * differs.
 */
#include "display/dialog.h"

#include <algorithm>
#include <cstring>

#include "common/edition.h"

const char kMakerNotice[] = "Copyright (C) The Korvalis developers";

namespace {

constexpr const char kButton[] = "[ OK ]";
constexpr int kMargin = 2;  // blank cells inside the border, left and right
constexpr int kMarkerGap = 2;

int Len(const std::string& s) {
    return static_cast<int>(s.size());
}

}  // namespace

CDialogBox::CDialogBox(std::string caption, EIcon icon, const std::string& text)
    : caption_(std::move(caption)), icon_(icon) {
    size_t start = 0;
    // Runs at least once, so even an empty text gives one (empty) line, and a trailing "\n" adds
    // an empty last line.
    for (;;) {
        size_t end = text.find('\n', start);
        lines_.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

CDialogBox CDialogBox::MessageBox(const std::string& text, bool stopIcon) {
    return CDialogBox("Korvalis", stopIcon ? EIcon::kStop : EIcon::kExclamation, text);
}

CDialogBox CDialogBox::AboutBox() {
    return CDialogBox("About Korvalis", EIcon::kNone,
                      std::string(kVersionText) + "\n" + kMakerNotice);
}

const char* CDialogBox::Marker(EIcon icon) {
    switch (icon) {
        case EIcon::kStop:
            return "(X)";
        case EIcon::kExclamation:
            return "(!)";
        case EIcon::kNone:
            break;
    }
    return "";
}

CKeyResult CDialogBox::OnKey(const CKey& key) {
    CKeyResult result;
    // Set for keys that do nothing as well, so none gets through to the window behind the box.
    result.handled = true;
    if (!key.alt && (key.code == kKeyEnter || key.code == '\n' || key.code == kKeyEscape)) {
        closed_ = true;
        result.redraw = true;
    }
    return result;
}

CDialogBox::CLayout CDialogBox::Layout(int ownerX, int ownerY, int ownerW, int ownerH, int screenW,
                                       int screenH) const {
    const int markerWidth = static_cast<int>(std::strlen(Marker(icon_)));
    // The text starts right of the marker: 3 cells for "(X)" and a gap of 2 make column 5; without
    // a marker it starts at 0.
    const int textX = markerWidth > 0 ? markerWidth + kMarkerGap : 0;
    int textWidth = 0;
    for (const std::string& line : lines_) textWidth = std::max(textWidth, Len(line));
    // The widest part decides. For a stop box saying "Disk full", the text needs 5 + 9 = 14, the
    // button 6 and the caption 8 + 2 = 10, so the box is 14 + 4 + 2 = 20 wide and 6 high.
    int inner = std::max({textX + textWidth, Len(kButton), Len(caption_) + 2});

    CLayout l;
    l.width = inner + 2 * kMargin + 2;
    // border, blank, the text lines, blank, button, border
    l.height = static_cast<int>(lines_.size()) + 5;
    l.x = ownerX + (ownerW - l.width) / 2;
    l.y = ownerY + (ownerH - l.height) / 2;
    // The lower bound is applied last: for a box wider than the screen, screenW - width is
    // negative and 0 wins, which keeps its top left corner visible.
    l.x = std::max(0, std::min(l.x, screenW - l.width));
    l.y = std::max(0, std::min(l.y, screenH - l.height));

    const int left = l.x + 1 + kMargin;
    l.captionX = l.x + (l.width - Len(caption_)) / 2;
    // The marker shares the row of the first text line, below the border and a blank row.
    if (markerWidth > 0) l.rows.push_back({left, l.y + 2, Marker(icon_)});
    for (size_t i = 0; i < lines_.size(); ++i)
        l.rows.push_back({left + textX, l.y + 2 + static_cast<int>(i), lines_[i]});
    // The row just above the bottom border: in a box 6 high at y = 9, the button is on row 13.
    l.button = {l.x + (l.width - Len(kButton)) / 2, l.y + l.height - 2, kButton};
    return l;
}
