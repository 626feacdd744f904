/*
 * Draws text, boxes and menu labels into stdscr and turns curses key codes into CKey values.
 * Drawing goes through two clipping writers, PutText for runs of cells and PutCell for single
 * ones, so callers may pass positions partly or wholly off the screen. The drawing functions
 * change only the curses window; nothing shows until the caller refreshes it.
 */
#include "display/curses_kit.h"

#include <cstring>

chtype BoxAttr() {
    return has_colors() ? COLOR_PAIR(kPairBox) : A_REVERSE;
}
chtype SelectedAttr() {
    return has_colors() ? COLOR_PAIR(kPairSelected) : A_NORMAL;
}

chtype Cell(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c < 0x7f) ? c : '?';
}

void PutText(int y, int x, const std::string& text, chtype attr, int width) {
    if (y < 0 || y >= LINES) return;
    if (width < 0) width = static_cast<int>(text.size());
    for (int i = 0; i < width; ++i) {
        const int col = x + i;
        // At x = -2 the first two characters are skipped and the third lands in column 0; past the
        // right edge nothing more can be visible, so the loop ends.
        if (col < 0) continue;
        if (col >= COLS) break;
        const chtype c = i < static_cast<int>(text.size()) ? Cell(text[i]) : ' ';
        mvwaddch(stdscr, y, col, c | attr);
    }
}

void FillRect(int y, int x, int h, int w, chtype attr) {
    for (int r = 0; r < h; ++r) PutText(y + r, x, "", attr, w);
}

void PutCell(int y, int x, chtype c) {
    if (y >= 0 && y < LINES && x >= 0 && x < COLS) mvwaddch(stdscr, y, x, c);
}

void DrawBox(int y, int x, int h, int w, chtype attr) {
    FillRect(y, x, h, w, attr);
    // The lines stop short of the corners: a box 10 wide at x = 5 has them in columns 6 to 13,
    // with corners in 5 and 14.
    for (int i = 1; i < w - 1; ++i) {
        PutCell(y, x + i, ACS_HLINE | attr);
        PutCell(y + h - 1, x + i, ACS_HLINE | attr);
    }
    for (int r = 1; r < h - 1; ++r) {
        PutCell(y + r, x, ACS_VLINE | attr);
        PutCell(y + r, x + w - 1, ACS_VLINE | attr);
    }
    PutCell(y, x, ACS_ULCORNER | attr);
    PutCell(y, x + w - 1, ACS_URCORNER | attr);
    PutCell(y + h - 1, x, ACS_LLCORNER | attr);
    PutCell(y + h - 1, x + w - 1, ACS_LRCORNER | attr);
}

void PutLabel(int y, int x, const char* text, chtype attr) {
    const std::string label = MenuLabel(text);
    const int mnemonic = MnemonicPosition(text);
    PutText(y, x, label, attr);
    // The letter is drawn a second time over the plain label; the position counts in the label,
    // not in the raw menu text.
    if (mnemonic >= 0) PutText(y, x + mnemonic, label.substr(mnemonic, 1), attr | A_UNDERLINE);
}

CKey KeyFromCurses(int ch) {
    struct Entry {
        int curses;
        int code;
        bool shift;
    };
    static const Entry table[] = {
        {KEY_UP, kKeyUp, false},
        {KEY_DOWN, kKeyDown, false},
        {KEY_LEFT, kKeyLeft, false},
        {KEY_RIGHT, kKeyRight, false},
        {KEY_PPAGE, kKeyPageUp, false},
        {KEY_NPAGE, kKeyPageDown, false},
        {KEY_HOME, kKeyHome, false},
        {KEY_END, kKeyEnd, false},
        {KEY_IC, kKeyInsert, false},
        {KEY_DC, kKeyDelete, false},
        {KEY_SIC, kKeyInsert, true},
        {KEY_SDC, kKeyDelete, true},
        {KEY_F(6), kKeyF6, false},
        {KEY_F(18), kKeyF6, true},  // Shift+F6 on xterm-likes
        {KEY_F(10), kKeyF10, false},
        {KEY_ENTER, kKeyEnter, false},
        {'\n', kKeyEnter, false},
        {'\r', kKeyEnter, false},
        {KEY_BACKSPACE, kKeyBackspace, false},
        {8, kKeyBackspace, false},
    };
    CKey key;
    // The table comes before the plain byte range, so that '\n', '\r' and 8 become named keys
    // instead of bytes.
    for (const Entry& e : table)
        if (e.curses == ch) {
            key.code = e.code;
            key.shift = e.shift;
            return key;
        }
    if (ch >= 0 && ch < 256) {
        key.code = ch;
        return key;
    }
    // Modified keys that the terminal description knows only by extended names.
    const char* name = keyname(ch);
    if (name != nullptr && std::strcmp(name, "kIC5") == 0) {
        key.code = kKeyInsert;
        key.ctrl = true;
    }
    return key;
}
