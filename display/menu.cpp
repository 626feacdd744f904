/*
 * Turns each key into a CKeyResult for the frame, using a fixed set of menus and one accelerator
 * table. OnKey is the way in: an open menu passes the key to OnKeyOpen, while a closed bar tries
 * the keys that open a menu and then the accelerators. The state between keys is open_ and item_,
 * which Open and Close reset together, so a newly opened menu starts on its first item. Titles and
 * item texts carry their '&', and drawing columns and letter matching both derive from them.
 */
#include "display/menu.h"

#include <cctype>

namespace {

// std::tolower is only defined for unsigned char values and EOF, and codes such as kKeyUp start at
// 0x100, so those pass through unchanged.
int Lower(int ch) {
    return (ch >= 0 && ch < 256) ? std::tolower(ch) : ch;
}

int MnemonicOf(const char* text) {
    // The position counts characters of the label, not of the raw text: "E&xit" gives 1, and
    // "Exit"[1] is 'x'.
    const int at = MnemonicPosition(text);
    return at < 0 ? -1 : Lower(static_cast<unsigned char>(MenuLabel(text)[at]));
}

constexpr int kTitleGap = 2;

}  // namespace

const std::vector<CMenu>& MainMenu() {
    // Positions in this list are the values open_ and item_ hold. Each menu needs at least one
    // item, because OnKeyOpen takes remainders by the item count.
    static const std::vector<CMenu> menu = {
        {"&File", {{"E&xit", ID_APP_EXIT}}},
        {"&Display",
         {{"&Outdef", ID_DISPLAY_OUTDEF},
          {"&Log Files", ID_DISPLAY_LOGFILES},
          {"&Dictionary", ID_DISPLAY_DICTIONARY},
          {"&Statistics", ID_DISPLAY_STATISTICS}}},
        {"&Help", {{"&About Korvalis...", ID_APP_ABOUT}}},
    };
    return menu;
}

std::string MenuLabel(const char* text) {
    std::string label;
    for (const char* p = text; *p != '\0'; ++p) {
        // Skipping one '&' turns "&&" into "&"; a lone '&' at the end is kept as text.
        if (*p == '&' && p[1] != '\0') ++p;
        label += *p;
    }
    return label;
}

int MnemonicPosition(const char* text) {
    int at = 0;
    for (const char* p = text; *p != '\0'; ++p, ++at) {
        if (*p != '&' || p[1] == '\0') continue;
        if (p[1] != '&') return at;
        // With the loop's own step the pair counts as one column: "A&&&B" has the label "A&B" and
        // yields 2.
        ++p;  // "&&" is a literal ampersand
    }
    return -1;
}

int TranslateAccelerator(const CKey& key) {
    struct Entry {
        int code;
        bool alt, shift, ctrl;
        int command;
    };
    // Ctrl+letter rows leave ctrl false because the code already carries it: CtrlKey('N') is 14.
    static const Entry table[] = {
        {CtrlKey('N'), false, false, false, ID_FILE_NEW},
        {CtrlKey('O'), false, false, false, ID_FILE_OPEN},
        {CtrlKey('S'), false, false, false, ID_FILE_SAVE},
        {CtrlKey('Z'), false, false, false, ID_EDIT_UNDO},
        {kKeyBackspace, true, false, false, ID_EDIT_UNDO},
        {CtrlKey('X'), false, false, false, ID_EDIT_CUT},
        {kKeyDelete, false, true, false, ID_EDIT_CUT},
        {CtrlKey('C'), false, false, false, ID_EDIT_COPY},
        {kKeyInsert, false, false, true, ID_EDIT_COPY},
        {CtrlKey('V'), false, false, false, ID_EDIT_PASTE},
        {kKeyInsert, false, true, false, ID_EDIT_PASTE},
        {kKeyF6, false, false, false, ID_NEXT_PANE},
        {kKeyF6, false, true, false, ID_PREV_PANE},
    };
    for (const Entry& e : table)
        if (e.code == key.code && e.alt == key.alt && e.shift == key.shift && e.ctrl == key.ctrl)
            return e.command;
    return 0;
}

int CMenuBar::TitleColumn(int index) {
    // Titles start at columns 1, 7 and 16; an index equal to the menu count gives 22, which
    // BarWidth relies on.
    int x = 1;
    for (int i = 0; i < index; ++i)
        x += static_cast<int>(MenuLabel(MainMenu()[i].title).size()) + kTitleGap;
    return x;
}

int CMenuBar::BarWidth() {
    const int n = static_cast<int>(MainMenu().size());
    // Drops the gap after the last title and adds one closing cell: 22 - 2 + 1 = 21.
    return TitleColumn(n) - kTitleGap + 1;
}

void CMenuBar::Open(int index) {
    open_ = index;
    item_ = 0;
}

void CMenuBar::Close() {
    open_ = -1;
    item_ = 0;
}

CKeyResult CMenuBar::Choose() {
    CKeyResult result;
    result.handled = result.redraw = true;
    // Must be read before Close, which sets open_ to -1.
    result.command = MainMenu()[open_].items[item_].command;
    result.quit = result.command == ID_APP_EXIT;
    Close();
    return result;
}

CKeyResult CMenuBar::OnKey(const CKey& key) {
    if (IsOpen()) return OnKeyOpen(key);
    CKeyResult result;
    const std::vector<CMenu>& menus = MainMenu();
    if (key.code == kKeyF10 && !key.alt && !key.shift) {
        Open(0);
        result.handled = result.redraw = true;
        return result;
    }
    // An Alt key that matches no title falls through, so Alt+Backspace still reaches the
    // accelerators as undo.
    if (key.alt) {
        for (size_t i = 0; i < menus.size(); ++i) {
            if (MnemonicOf(menus[i].title) == Lower(key.code)) {
                Open(static_cast<int>(i));
                result.handled = result.redraw = true;
                return result;
            }
        }
    }
    result.command = TranslateAccelerator(key);
    result.handled = result.command != 0;
    return result;
}

CKeyResult CMenuBar::OnKeyOpen(const CKey& key) {
    const std::vector<CMenu>& menus = MainMenu();
    const int menuCount = static_cast<int>(menus.size());
    const int itemCount = static_cast<int>(menus[open_].items.size());
    CKeyResult result;
    result.handled = result.redraw = true;
    if (key.alt) {
        for (int i = 0; i < menuCount; ++i)
            if (MnemonicOf(menus[i].title) == Lower(key.code)) {
                Open(i);
                return result;
            }
        return result;
    }
    switch (key.code) {
        case kKeyEscape:
        case kKeyF10:
            Close();
            return result;
        case kKeyLeft:
            // Adding menuCount keeps the remainder from going negative: from menu 0 of 3, (0 + 3 -
            // 1) % 3 is 2.
            Open((open_ + menuCount - 1) % menuCount);
            return result;
        case kKeyRight:
            Open((open_ + 1) % menuCount);
            return result;
        case kKeyUp:
            item_ = (item_ + itemCount - 1) % itemCount;
            return result;
        case kKeyDown:
            item_ = (item_ + 1) % itemCount;
            return result;
        case kKeyHome:
            item_ = 0;
            return result;
        case kKeyEnd:
            item_ = itemCount - 1;
            return result;
        case kKeyEnter:
        case '\n':
            return Choose();
        default:
            break;
    }
    for (int i = 0; i < itemCount; ++i)
        if (MnemonicOf(menus[open_].items[i].text) == Lower(key.code)) {
            item_ = i;
            return Choose();
        }
    // While a menu is open, other keys are swallowed, as a menu's own loop does.
    result.redraw = false;
    return result;
}
