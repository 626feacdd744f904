/*
 * Feeds key presses to the menu bar and to dialog boxes, then checks the answers and the state
 * left behind, without drawing anything. Each key goes through OnKey, which returns a command, a
 * quit flag and whether the key was used, while the bar or box itself remembers which menu is open
 * or whether it is closed. The menu texts and the box layout are checked as plain data: labels,
 * columns and rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/edition.h"
#include "display/dialog.h"
#include "display/menu.h"

namespace {

// Alt, Plain and Shift assign only the fields they name, so the key tables below rely on a fresh
// CKey having no modifier set.
CKey Alt(int code) {
    CKey k;
    k.code = code;
    k.alt = true;
    return k;
}
CKey Plain(int code) {
    CKey k;
    k.code = code;
    return k;
}
CKey Shift(int code) {
    CKey k;
    k.code = code;
    k.shift = true;
    return k;
}

// Rebuilds the whole menu as text, one string per menu, so a moved, renamed or missing item shows
// up in a single comparison.
TEST(MenuBar, ShowsTheMenusAndItemsInOrder) {
    std::vector<std::string> seen;
    for (const CMenu& m : MainMenu()) {
        std::string entry = MenuLabel(m.title) + ":";
        for (const CMenuItem& item : m.items) {
            std::string label = MenuLabel(item.text);
            // MnemonicPosition counts within the label as shown, without the ampersand: position 1
            // in "Exit" gives "E_xit". An item without a mnemonic would yield -1, which insert
            // turns into a huge index and rejects by throwing, so each menu item needs one.
            entry += " " + label.insert(MnemonicPosition(item.text), "_");
        }
        seen.push_back(entry);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"File: E_xit",
                                              "Display: _Outdef _Log Files _Dictionary _Statistics",
                                              "Help: _About Korvalis..."}));
    // A doubled ampersand stands for a literal one and marks no mnemonic.
    EXPECT_EQ(MnemonicPosition("a&&b"), -1);
    EXPECT_EQ(MenuLabel("a&&b"), "a&b");
    // Titles stand apart on the bar.
    EXPECT_LT(CMenuBar::TitleColumn(0) + 4, CMenuBar::TitleColumn(1));
    // 4 and 7 are the lengths of "File" and "Display"; the strict comparison demands at least one
    // blank column before the next title. The bar ends one column after the four letters of
    // "Help".
    EXPECT_LT(CMenuBar::TitleColumn(1) + 7, CMenuBar::TitleColumn(2));
    EXPECT_EQ(CMenuBar::BarWidth(), CMenuBar::TitleColumn(2) + 5);
}

// One key sequence for a fresh bar. The expected values describe the result of the last key, plus
// the menu that is open afterwards.
struct KeyCase {
    const char* what;
    std::vector<CKey> keys;
    int command;  // of the last key
    bool quit;
    bool handled;
    // Index of the open menu, 0 File, 1 Display, 2 Help, or -1 when none is open.
    int openAfter;
};

// In the first row F10 opens File, right moves to Display with Outdef selected, down selects Log
// Files and Enter chooses it. Letters match in either case, and '\n' counts as Enter. While a menu
// is open, a key it has no use for still comes back as handled with command 0, and the menu stays
// open; with no menu open, such a key is returned unhandled so the window can have it.
TEST(MenuBar, KeysOpenMenusChooseItemsAndPassAccelerators) {
    const KeyCase cases[] = {
        {"F10, right, down, Enter",
         {Plain(kKeyF10), Plain(kKeyRight), Plain(kKeyDown), Plain(kKeyEnter)},
         ID_DISPLAY_LOGFILES,
         false,
         true,
         -1},
        {"Alt+D, down twice, Enter",
         {Alt('d'), Plain(kKeyDown), Plain(kKeyDown), Plain(kKeyEnter)},
         ID_DISPLAY_DICTIONARY,
         false,
         true,
         -1},
        {"Alt+D then the item's letter",
         {Alt('d'), Plain('O')},
         ID_DISPLAY_OUTDEF,
         false,
         true,
         -1},
        {"Alt+H, Enter", {Alt('h'), Plain(kKeyEnter)}, ID_APP_ABOUT, false, true, -1},
        {"File > Exit closes the window", {Alt('F'), Plain('x')}, ID_APP_EXIT, true, true, -1},
        {"left from File wraps to Help",
         {Plain(kKeyF10), Plain(kKeyLeft), Plain(kKeyEnter)},
         ID_APP_ABOUT,
         false,
         true,
         -1},
        {"up from the first item wraps",
         {Alt('d'), Plain(kKeyUp), Plain('\n')},
         ID_DISPLAY_STATISTICS,
         false,
         true,
         -1},
        {"Alt on an open menu switches menus",
         {Alt('d'), Alt('f'), Plain(kKeyEnter)},
         ID_APP_EXIT,
         true,
         true,
         -1},
        {"Esc closes without a command", {Alt('d'), Plain(kKeyEscape)}, 0, false, true, -1},
        {"an open menu swallows accelerators", {Alt('d'), Plain(CtrlKey('N'))}, 0, false, true, 1},
        {"an open menu swallows other letters", {Alt('h'), Plain('q')}, 0, false, true, 2},
        {"Ctrl+N clears", {Plain(CtrlKey('N'))}, ID_FILE_NEW, false, true, -1},
        {"Ctrl+C is a key, without effect", {Plain(CtrlKey('C'))}, ID_EDIT_COPY, false, true, -1},
        {"Shift+Insert pastes", {Shift(kKeyInsert)}, ID_EDIT_PASTE, false, true, -1},
        {"Shift+F6 is the previous pane", {Shift(kKeyF6)}, ID_PREV_PANE, false, true, -1},
        {"Alt+Backspace undoes", {Alt(kKeyBackspace)}, ID_EDIT_UNDO, false, true, -1},
        {"a plain letter is not for the menu", {Plain('n')}, 0, false, false, -1},
        {"Alt with no title's letter", {Alt('q')}, 0, false, false, -1},
        {"scrolling keys pass through", {Plain(kKeyPageUp)}, 0, false, false, -1},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMenuBar bar;
        CKeyResult r;
        // The bar carries its state from key to key, while r keeps just the last answer.
        for (const CKey& k : c.keys) r = bar.OnKey(k);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.quit, c.quit);
        EXPECT_EQ(r.handled, c.handled);
        EXPECT_EQ(bar.OpenMenu(), c.openAfter);
    }
}

// Follows the selected index step by step, which the key table above can observe only through the
// command finally chosen.
TEST(MenuBar, ArrowsMoveTheSelectionWithinTheOpenMenu) {
    CMenuBar bar;
    bar.OnKey(Alt('d'));
    EXPECT_EQ(bar.SelectedItem(), 0);
    EXPECT_TRUE(bar.OnKey(Plain(kKeyDown)).redraw);
    EXPECT_EQ(bar.SelectedItem(), 1);
    bar.OnKey(Plain(kKeyRight));  // to Help: selection starts again at the top
    EXPECT_EQ(bar.OpenMenu(), 2);
    EXPECT_EQ(bar.SelectedItem(), 0);
    bar.OnKey(Plain(kKeyDown));  // Help has one item
    EXPECT_EQ(bar.SelectedItem(), 0);
}

// The flag picks the icon: true gives the stop marker, false the warning marker.
TEST(DialogBox, MessageBoxesCarryCaptionMarkerAndLines) {
    CDialogBox stop = CDialogBox::MessageBox(
        "Unable to create dictionary class.\nApplication "
        "will terminate.",
        true);
    EXPECT_EQ(stop.Caption(), "Korvalis");
    EXPECT_EQ(stop.Icon(), CDialogBox::EIcon::kStop);
    EXPECT_EQ(stop.Lines(), (std::vector<std::string>{"Unable to create dictionary class.",
                                                      "Application will terminate."}));
    EXPECT_STREQ(CDialogBox::Marker(stop.Icon()), "(X)");

    CDialogBox warn = CDialogBox::MessageBox("Warning: low", false);
    EXPECT_STREQ(CDialogBox::Marker(warn.Icon()), "(!)");
    EXPECT_EQ(warn.Lines().size(), 1u);
    // Every newline starts another line, so a doubled one leaves an empty line and a trailing one
    // adds an empty last line: two letters become four lines.
    EXPECT_EQ(CDialogBox::MessageBox("a\n\nb\n", true).Lines(),
              (std::vector<std::string>{"a", "", "b", ""}));

    CDialogBox about = CDialogBox::AboutBox();
    EXPECT_EQ(about.Caption(), "About Korvalis");
    EXPECT_STREQ(CDialogBox::Marker(about.Icon()), "");
    EXPECT_EQ(about.Lines(), (std::vector<std::string>{kVersionText, kMakerNotice}));
}

// Each key gets a new box, because a box closed by one row would spoil the next. Alt+Enter must
// leave it open, so the modifier counts as well as the code.
TEST(DialogBox, OnlyEnterOrEscTakesOk) {
    struct Case {
        CKey key;
        bool closes;
    };
    const Case cases[] = {
        {Plain(kKeyEnter), true}, {Plain('\n'), true},          {Plain(kKeyEscape), true},
        {Plain(' '), false},      {Plain(CtrlKey('N')), false}, {Alt(kKeyEnter), false},
        {Plain(kKeyF10), false},
    };
    for (const Case& c : cases) {
        CDialogBox box = CDialogBox::AboutBox();
        CKeyResult r = box.OnKey(c.key);
        EXPECT_TRUE(r.handled);  // nothing reaches the window behind a modal box
        EXPECT_EQ(r.command, 0);
        EXPECT_EQ(box.IsClosed(), c.closes) << c.key.code;
    }
}

// The box is centred on its owner and then pushed back onto the screen without shrinking. Centred:
// (80 - 36) / 2 = 22 and (26 - 7) / 2 = 9, rounded down. On a 40 by 10 screen these are cut to 40
// - 36 = 4 and 10 - 7 = 3; on 20 by 5 the limits turn negative and become 0.
TEST(DialogBox, LayoutKeepsTheBoxOverItsOwnerAndOnTheScreen) {
    const CDialogBox box = CDialogBox::MessageBox("first line\na much longer second line", true);
    struct Case {
        const char* what;
        int ownerW, ownerH, screenW, screenH;
        int x, y;
    };
    // 1 + 2 + "(X)" + 2 + 25 characters + 2 + 1 = 36 wide; 2 lines + 5 = 7 high.
    const Case cases[] = {
        {"centred over the window", 80, 26, 100, 40, 22, 9},
        {"window larger than the screen", 80, 26, 40, 10, 4, 3},
        {"screen smaller than the box", 80, 26, 20, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDialogBox::CLayout l = box.Layout(0, 0, c.ownerW, c.ownerH, c.screenW, c.screenH);
        EXPECT_EQ(l.width, 36);
        EXPECT_EQ(l.height, 7);
        EXPECT_EQ(l.x, c.x);
        EXPECT_EQ(l.y, c.y);
        // One row for the marker and one for each of the two lines; a wrong count must stop here,
        // since the checks below index the rows.
        ASSERT_EQ(l.rows.size(), 3u);
        EXPECT_EQ(l.rows[0].text, "(X)");
        // Marker and first line share a row; the lines stand one below the other, aligned.
        EXPECT_EQ(l.rows[0].y, l.rows[1].y);
        EXPECT_EQ(l.rows[1].x, l.rows[2].x);
        EXPECT_EQ(l.rows[2].y, l.rows[1].y + 1);
        EXPECT_GT(l.rows[1].x, l.rows[0].x + 3);
        for (const CDialogBox::CRow& row : l.rows) {
            EXPECT_GT(row.x, l.x);
            // The right border stands in column x + width - 1, so the strict comparison leaves at
            // least one blank column between text and border.
            EXPECT_LT(row.x + static_cast<int>(row.text.size()), l.x + l.width - 1);
        }
        EXPECT_EQ(l.button.text, "[ OK ]");
        EXPECT_GT(l.button.y, l.rows[2].y);
        // The bottom border takes the last row, y + height - 1, and the button sits directly above
        // it.
        EXPECT_EQ(l.button.y, l.y + l.height - 2);
        EXPECT_GT(l.captionX, l.x);
    }
}

}  // namespace
