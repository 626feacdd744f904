// The main window's menu bar (menu 2), its accelerators (table 2) and the
// keys as the terminal layer decodes them. Nothing here draws: CMenuBar keeps
// which menu is open and answers each key with what the frame has to do.
#pragma once

#include <string>
#include <vector>

// Command numbers of menu 2 and accelerator table 2.
enum : int {
    ID_DISPLAY_OUTDEF = 32772,
    ID_DISPLAY_LOGFILES = 32773,
    ID_DISPLAY_DICTIONARY = 32774,
    ID_DISPLAY_STATISTICS = 32775,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
};

// A key: a character (Ctrl+letter arrives as 1 to 26) or one of the codes
// below, with the modifiers the terminal reported.
enum : int {
    kKeyEnter = '\r',
    kKeyEscape = 27,
    kKeyBackspace = 127,
    kKeyUp = 0x100,
    kKeyDown,
    kKeyLeft,
    kKeyRight,
    kKeyPageUp,
    kKeyPageDown,
    kKeyHome,
    kKeyEnd,
    kKeyInsert,
    kKeyDelete,
    kKeyF6,
    kKeyF10,
    kKeyWheelUp,
    kKeyWheelDown,
};

struct CKey {
    int code = 0;
    bool alt = false;
    bool shift = false;
    bool ctrl = false;  // only for keys that are not characters (Ctrl+Insert)
};

inline constexpr int CtrlKey(char letter) {
    return letter & 0x1f;
}

// What the frame does after a key.
struct CKeyResult {
    bool handled = false;  // the key was used up
    bool redraw = false;   // the menu's look changed
    bool quit = false;     // the main window is to be closed
    int command = 0;       // a command to route, 0 = none
};

struct CMenuItem {
    const char* text;  // '&' marks the underlined letter
    int command;
};

struct CMenu {
    const char* title;
    std::vector<CMenuItem> items;
};

// Menu 2, in bar order.
const std::vector<CMenu>& MainMenu();

// A menu text without its '&', and the position of the underlined letter in
// it (-1 when there is none).
std::string MenuLabel(const char* text);
int MnemonicPosition(const char* text);

// The command of accelerator table 2 for `key`, 0 when there is none.
int TranslateAccelerator(const CKey& key);

class CMenuBar {
  public:
    // Column of menu `index`'s title on the bar, and the bar's whole width.
    static int TitleColumn(int index);
    static int BarWidth();

    bool IsOpen() const { return open_ >= 0; }
    int OpenMenu() const { return open_; }  // -1: none
    int SelectedItem() const { return item_; }
    void Close();

    // Every key of the frame comes here first: an open menu takes all keys;
    // a closed bar opens on F10 or Alt with a title's letter, and passes
    // accelerators on as commands. Other keys are left unhandled.
    CKeyResult OnKey(const CKey& key);

  private:
    void Open(int index);
    CKeyResult Choose();
    CKeyResult OnKeyOpen(const CKey& key);

    int open_ = -1;
    int item_ = 0;
};
