/*
 * Runs a scrolling text window, with menu and dialogs, on a curses screen. Keys, resizes, the
 * status timer and document changes update the view, menu or dialog, redraw the affected cells in
 * stdscr and set dirty_; Paint then sends the picture to the terminal, usually from the loop's
 * idle handler. Layers are drawn from the bottom up, text first, then an open menu, then the
 * dialog, so whatever redraws a lower layer must redraw those above it. The screen itself is
 * process-wide state, shared with the hooks that restore the terminal.
 */
#include "display/main_frame.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "display/curses_kit.h"
#include "display/display_commands.h"
#include "display/terminal_type.h"
#include "platform/console.h"
#include "platform/event_loop.h"

#define NCURSES_NOMACROS
#include <curses.h>

namespace {

// Made by the first OpenScreen and kept across endwin, so that a later open resumes it; the
// frame's destructor frees it.
SCREEN* gScreen = nullptr;
// True from opening the screen until RestoreTerminal; while it is false, input and repainting
// leave curses alone.
bool gCursesActive = false;
std::terminate_handler gPreviousTerminate = nullptr;

// The terminal is restored first, so that what the earlier handler prints lands on the normal
// screen. A terminate handler must not return, hence the abort.
void OnTerminate() {
    RestoreTerminal();
    if (gPreviousTerminate != nullptr) gPreviousTerminate();
    std::abort();
}

// Once per process: a second set_terminate would hand back OnTerminate as its own predecessor, and
// it would then call itself without end.
void InstallRestoreHooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(RestoreTerminal);
    gPreviousTerminate = std::set_terminate(OnTerminate);
    OnFatalSignal(RestoreTerminal);
}

}  // namespace

void RestoreTerminal() {
    if (!gCursesActive) return;
    // Cleared before endwin, so a repeated call, such as the exit hook after the window was
    // destroyed, returns at once.
    gCursesActive = false;
    endwin();
    std::fflush(stdout);
}

// Leaves the terminal untouched. The handlers registered here can run before a screen exists;
// OnResize and Paint return early until gCursesActive is set.
CMainFrame::CMainFrame(CTxtDoc& doc, CEventLoop& loop, std::function<void()> onClose,
                       CDisplaySources sources, int16_t columns, int16_t rows)
    : doc_(doc), loop_(loop), onClose_(std::move(onClose)), sources_(std::move(sources)) {
    InstallRestoreHooks();
    doc_.AddView(this);
    // The menu bar above the text, the status row below it.
    m_sizeMax = view_.InitialUpdate(static_cast<int>(doc_.LineCount()), CSize{0, 2},
                                    doc_.MaxLines(), columns, rows);
    // Before the screen is opened, so the library leaves the signal to the loop.
    loop_.AddSignal(SIGWINCH, [this] { OnResize(); });
    loop_.SetIdleHandler([this] { Paint(); });
}

CMainFrame::~CMainFrame() {
    // Comes first: it removes the timer and the input watch, which call into this object, and
    // leaves curses mode before delscreen frees the screen.
    DestroyMainWindow();
    loop_.SetIdleHandler(nullptr);
    loop_.AddSignal(SIGWINCH, [] {});
    doc_.RemoveView(this);
    if (gScreen != nullptr) {
        delscreen(gScreen);
        gScreen = nullptr;
    }
}

bool CMainFrame::OpenScreen() {
    // A destroyed frame never takes the terminal again; a late message box falls back to the
    // headless form.
    if (destroyed_) return false;
    if (gCursesActive) return true;
    if (gScreen == nullptr) {
        gScreen = newterm(nullptr, stdout, stdin);
        if (gScreen == nullptr) return false;
        set_term(gScreen);
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        // wgetch now returns ERR at once when no key is waiting, which is what ends the loop in
        // OnInput.
        nodelay(stdscr, TRUE);
        // With keypad on, curses holds an Esc byte back in case a function key sequence follows;
        // this limits the wait to 25 milliseconds.
        set_escdelay(25);
        curs_set(0);
        mousemask(BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
        if (has_colors()) {
            start_color();
            use_default_colors();
            init_pair(kPairBox, COLOR_BLACK, COLOR_WHITE);
            init_pair(kPairSelected, COLOR_WHITE, COLOR_BLUE);
        }
        watchId_ = loop_.AddWatch(0, [this] { OnInput(); });
    } else {
        wrefresh(stdscr);  // back from endwin
    }
    gCursesActive = true;
    Layout();
    return true;
}

// Two rows go to the menu bar and the status row: a limit of 40 rows on a 24-row terminal gives a
// frame of 24 and 22 text rows.
void CMainFrame::Layout() {
    int rows = LINES, cols = COLS;
    frameWidth_ = std::max(0, std::min(m_sizeMax.cx, cols));
    frameHeight_ = std::max(1, std::min(m_sizeMax.cy, rows));
    textRows_ = std::max(0, frameHeight_ - 2);
    view_.OnSize(frameWidth_, textRows_, static_cast<int>(doc_.LineCount()));
}

void CMainFrame::MessageBox(const std::string& text, bool stopIcon) {
    if (!OpenScreen()) {
        CHeadlessUserInterface().MessageBox(text, stopIcon);
        return;
    }
    CDialogBox box = CDialogBox::MessageBox(text, stopIcon);
    // Boxes are answered one at a time, in the order they were shown.
    if (messageBoxShown_) {
        waitingBoxes_.push_back(std::move(box));
        return;
    }
    // An open About box does not hold this one back: the flag is false for it, and ShowModal
    // replaces it.
    messageBoxShown_ = true;
    ShowModal(std::move(box));
}

// Without a message box on show, `then` runs before this returns.
void CMainFrame::AfterMessageBoxes(std::function<void()> then) {
    if (messageBoxShown_)
        afterBoxes_.push_back(std::move(then));
    else
        then();
}

// With boxes A and B and one waiting callback, closing A shows B and leaves messageBoxShown_ true;
// closing B redraws the window, clears the flag and runs the callback.
void CMainFrame::CloseDialog() {
    dialog_.reset();
    if (messageBoxShown_ && !waitingBoxes_.empty()) {
        CDialogBox next = std::move(waitingBoxes_.front());
        waitingBoxes_.pop_front();
        ShowModal(std::move(next));
        return;
    }
    RedrawAll();
    messageBoxShown_ = false;
    // One at a time: a box shown by one holds back those after it.
    while (!messageBoxShown_ && !afterBoxes_.empty()) {
        // Taken off the queue before the call, because the callback may show a box, queue more
        // work or destroy the window, which clears the queue.
        std::function<void()> then = std::move(afterBoxes_.front());
        afterBoxes_.pop_front();
        then();
    }
}

void CMainFrame::DropDialogs() {
    dialog_.reset();
    waitingBoxes_.clear();
    afterBoxes_.clear();
    messageBoxShown_ = false;
}

void CMainFrame::ShowModal(CDialogBox box) {
    menu_.Close();
    dialog_ = std::make_unique<CDialogBox>(std::move(box));
    RedrawAll();
    // Painted here and not left to the idle handler, so the box is visible before the caller goes
    // on.
    Paint();
}

void CMainFrame::ShowMainWindow(bool restored) {
    // Without window mode the window stays an icon that cannot be opened.
    if (!restored || !OpenScreen()) return;
    shown_ = true;
    // Filled before the first drawing; the timer would bring the text only a second later.
    statusText_ = StatusRowText(Counters());
    if (statusTimer_ == 0) statusTimer_ = loop_.AddTimer(1000, [this] { RefreshStatusRow(); });
    RedrawAll();
    Paint();
}

void CMainFrame::RefreshStatusRow() {
    std::string text = StatusRowText(Counters());
    if (text == statusText_) return;
    // Kept even when it cannot be drawn now, so that the next full redraw shows it.
    statusText_ = std::move(text);
    if (!shown_ || !gCursesActive) return;
    DrawStatusRow();
    DrawMenu();
    DrawDialog();
    dirty_ = true;
}

const CCounterSet* CMainFrame::Counters() const {
    return sources_.counters ? sources_.counters() : nullptr;
}

void CMainFrame::DrawStatusRow() {
    if (frameHeight_ < 2) return;
    // Text fills screen rows 1 to textRows_, so with 22 text rows this is row 23.
    PutText(1 + textRows_, 0, " " + statusText_, BoxAttr(),
            std::max(frameWidth_, CMenuBar::BarWidth()));
}

void CMainFrame::DestroyMainWindow() {
    if (destroyed_) return;
    // Set before anything is torn down. This may run inside a command started by a key, and
    // OnInput tests the flag before it reads again.
    destroyed_ = true;
    shown_ = false;
    DropDialogs();
    if (statusTimer_ != 0) loop_.RemoveTimer(statusTimer_);
    statusTimer_ = 0;
    if (watchId_ != 0) loop_.RemoveWatch(watchId_);
    watchId_ = 0;
    RestoreTerminal();
}

bool CMainFrame::OnCommand(int command) {
    switch (command) {
        case ID_FILE_NEW:
            doc_.ClearLines();
            return true;
        case ID_DISPLAY_OUTDEF: {
            // Calling an empty std::function throws, so a source that was not set counts as one
            // with nothing to list.
            const CListedConfiguration listed =
                sources_.configuration ? sources_.configuration() : CListedConfiguration();
            DisplayOutdef(listed.tables, listed.dictionary);
            return true;
        }
        case ID_DISPLAY_LOGFILES:
            DisplayLogFiles(sources_.dayFiles ? sources_.dayFiles() : nullptr);
            return true;
        case ID_DISPLAY_DICTIONARY:
            DisplayDictionary(sources_.configuration ? sources_.configuration().dictionary
                                                     : nullptr);
            return true;
        case ID_DISPLAY_STATISTICS:
            DisplayStatistics(Counters(), sources_.duplicates ? sources_.duplicates() : nullptr);
            return true;
        case ID_APP_ABOUT:
            ShowModal(CDialogBox::AboutBox());
            return true;
        case ID_APP_EXIT:
            if (onClose_) onClose_();
            return true;
        default:
            return false;
    }
}

void CMainFrame::OnInput() {
    int keys = 0;
    int pending = ERR;  // a character read ahead that starts the next key
    // A key may close the window, and reading after that would take the
    // screen over again.
    while (gCursesActive && !destroyed_) {
        const int ch = pending != ERR ? pending : wgetch(stdscr);
        pending = ERR;
        if (ch == ERR) break;
        // Counted before decoding: a resize or an ignored mouse event also shows that the terminal
        // is still there.
        ++keys;
        CKey key;
        if (ch == 27) {
            // Alt arrives as Esc and the key, together; Esc Esc is two Escapes.
            const int next = wgetch(stdscr);
            // Esc followed by 'f' becomes one key, 'f' with alt set. Esc Esc gives an Escape now
            // and leaves the second one in `pending` for the next round; ERR leaves `pending`
            // empty.
            if (next == ERR || next == 27) {
                key.code = kKeyEscape;
                pending = next;
            } else {
                key = KeyFromCurses(next);
                key.alt = true;
            }
        } else if (ch == KEY_MOUSE) {
            MEVENT ev;
            if (getmouse(&ev) != OK) continue;
            if (ev.bstate & BUTTON4_PRESSED)
                key.code = kKeyWheelUp;
            else if (ev.bstate & BUTTON5_PRESSED)
                key.code = kKeyWheelDown;
            else
                continue;
        } else if (ch == KEY_RESIZE) {
            // The work is done in OnResize, which the signal starts.
            continue;
        } else {
            key = KeyFromCurses(ch);
        }
        OnKey(key);
    }
    if (keys > 0) {
        // Only empty passes in a row count: two, then a key, then two more do not reach three.
        idleInputPasses_ = 0;
        return;
    }
    // Readable without a key, again and again: the terminal is gone, and
    // with it the window. Its hang-up signal only reloads, so the window's
    // end closes the collector as File > Exit does.
    if (++idleInputPasses_ < 3) return;
    // Removed before the close callback, since an input at its end stays readable and would bring
    // the loop back here. Nobody can answer the boxes any more, so they are dropped too.
    if (watchId_ != 0) loop_.RemoveWatch(watchId_);
    watchId_ = 0;
    DropDialogs();
    if (onClose_) onClose_();
}

void CMainFrame::OnKey(const CKey& key) {
    // The topmost layer takes the key: an open dialog gets every one, then the menu, and only what
    // the menu does not handle scrolls the text.
    if (dialog_ != nullptr) {
        dialog_->OnKey(key);
        if (dialog_->IsClosed()) CloseDialog();
        return;
    }
    const bool wasOpen = menu_.IsOpen();
    CKeyResult r = menu_.OnKey(key);
    if (r.handled) {
        // Redrawn before the command runs, since the command may put a box on top or end the
        // window.
        if (r.redraw || wasOpen != menu_.IsOpen()) RedrawAll();
        if (r.command != 0) OnCommand(r.command);
        return;
    }
    const int count = static_cast<int>(doc_.LineCount());
    using S = CTxtView::EScroll;
    switch (key.code) {
        case kKeyUp:
            ApplyUpdate(view_.OnVScroll(S::kLineUp, count));
            break;
        case kKeyDown:
            ApplyUpdate(view_.OnVScroll(S::kLineDown, count));
            break;
        case kKeyPageUp:
            ApplyUpdate(view_.OnVScroll(S::kPageUp, count));
            break;
        case kKeyPageDown:
            ApplyUpdate(view_.OnVScroll(S::kPageDown, count));
            break;
        case kKeyHome:
            ApplyUpdate(view_.OnVScroll(S::kTop, count));
            break;
        case kKeyEnd:
            ApplyUpdate(view_.OnVScroll(S::kBottom, count));
            break;
        case kKeyWheelUp:
            ApplyUpdate(view_.ScrollLines(-3, count));
            break;
        case kKeyWheelDown:
            ApplyUpdate(view_.ScrollLines(3, count));
            break;
        default:
            break;
    }
}

void CMainFrame::OnResize() {
    if (!gCursesActive) return;
    int rows = 0, cols = 0;
    // Must precede Layout, which reads the LINES and COLS that resize_term updates. When the size
    // cannot be read, the old one stays and the picture is only redrawn.
    if (TerminalSize(rows, cols)) resize_term(rows, cols);
    // What the terminal kept of the old picture is unknown: start afresh.
    clearok(stdscr, TRUE);
    Layout();
    RedrawAll();
    Paint();
}

void CMainFrame::UpdateView(int hint) {
    // The view is told even while the window is hidden, so that it stays in step with the
    // document; only the drawing is skipped.
    ApplyUpdate(view_.UpdateView(hint, static_cast<int>(doc_.LineCount())));
}

void CMainFrame::ApplyUpdate(const CViewUpdate& u) {
    if (!shown_ || !gCursesActive || u.Empty()) return;
    const bool overlay = dialog_ != nullptr || menu_.IsOpen();
    // Moving the rows would drag an open menu or box along.
    if (u.scrollBy != 0 && (overlay || !ScrollTextRows(u.scrollBy))) {
        DrawTextRows(0, textRows_);
    } else {
        // Either nothing scrolled or the rows have already been moved, so only the range named in
        // the update is out of date.
        DrawTextRows(u.repaintTop, u.repaintBottom);
    }
    if (overlay) {
        DrawMenu();
        DrawDialog();
    }
    dirty_ = true;
}

// Only screen rows 1 to `bottom` move, which keeps the menu bar and status row in place. False
// means the caller must redraw all text rows, as when fewer than two can scroll.
bool CMainFrame::ScrollTextRows(int rows) {
    // The text rows sit under the menu bar and may be cut by a small terminal.
    const int bottom = std::min(textRows_, LINES - 1);
    if (bottom < 2 || wsetscrreg(stdscr, 1, bottom) != OK) return false;
    scrollok(stdscr, TRUE);
    const bool moved = wscrl(stdscr, rows) == OK;
    // Left on, a character written to the bottom right cell would scroll the screen.
    scrollok(stdscr, FALSE);
    wsetscrreg(stdscr, 0, LINES - 1);
    return moved;
}

void CMainFrame::Paint() {
    // Several changes between two idle passes end in a single refresh.
    if (!gCursesActive || !dirty_) return;
    dirty_ = false;
    wrefresh(stdscr);
}

void CMainFrame::RedrawAll() {
    if (!gCursesActive) return;
    // werase only blanks the window, so the next refresh sends just the cells that differ; wclear
    // would force a full repaint.
    werase(stdscr);
    if (shown_) {
        DrawMenuBar();
        DrawTextRows(0, textRows_);
        DrawStatusRow();
        DrawMenu();
    }
    DrawDialog();
    dirty_ = true;
}

void CMainFrame::DrawTextRows(int top, int bottom) {
    int first = 0, last = 0;
    view_.VisibleLines(static_cast<int>(doc_.LineCount()), first, last);
    top = std::max(top, 0);
    bottom = std::min(bottom, textRows_);
    for (int row = top; row < bottom; ++row) {
        const int index = first + row;
        static const std::string kEmpty;
        const std::string& text = index < last ? doc_.Lines()[index] : kEmpty;
        // Rows past the last line are filled with blanks, which wipes what stood there before.
        PutText(1 + row, 0, text, A_NORMAL, frameWidth_);
    }
}

void CMainFrame::DrawMenuBar() {
    const chtype attr = BoxAttr();
    PutText(0, 0, "", attr, std::max(frameWidth_, CMenuBar::BarWidth()));
    const std::vector<CMenu>& menus = MainMenu();
    for (size_t i = 0; i < menus.size(); ++i) {
        const int x = CMenuBar::TitleColumn(static_cast<int>(i));
        const bool open = menu_.OpenMenu() == static_cast<int>(i);
        // The highlight reaches one cell beyond the title on both sides: a title of four letters
        // gets six cells.
        if (open)
            PutText(0, x - 1, "", SelectedAttr(),
                    static_cast<int>(MenuLabel(menus[i].title).size()) + 2);
        PutLabel(0, x, menus[i].title, open ? SelectedAttr() : attr);
    }
}

void CMainFrame::DrawMenu() {
    if (!menu_.IsOpen()) return;
    DrawMenuBar();
    const CMenu& menu = MainMenu()[menu_.OpenMenu()];
    int inner = 0;
    for (const CMenuItem& item : menu.items)
        inner = std::max(inner, static_cast<int>(MenuLabel(item.text).size()));
    // A border and a blank on each side: a longest label of 12 gives a width of 16, with the text
    // starting at x + 2.
    const int width = inner + 4;
    const int height = static_cast<int>(menu.items.size()) + 2;
    int x = CMenuBar::TitleColumn(menu_.OpenMenu()) - 1;
    // Moved left until the right border fits. If the screen is narrower than the menu, it starts
    // in column 0 and the drawing functions clip the rest.
    x = std::max(0, std::min(x, COLS - width));
    DrawBox(1, x, height, width, BoxAttr());
    for (size_t i = 0; i < menu.items.size(); ++i) {
        const bool selected = static_cast<int>(i) == menu_.SelectedItem();
        const chtype attr = selected ? SelectedAttr() : BoxAttr();
        const int y = 2 + static_cast<int>(i);
        PutText(y, x + 1, "", attr, width - 2);
        PutLabel(y, x + 2, menu.items[i].text, attr);
    }
}

void CMainFrame::DrawDialog() {
    if (dialog_ == nullptr) return;
    // A box over the hidden window stands in the middle of the screen.
    CDialogBox::CLayout l = shown_
                                ? dialog_->Layout(0, 0, std::max(frameWidth_, CMenuBar::BarWidth()),
                                                  frameHeight_, COLS, LINES)
                                : dialog_->Layout(0, 0, COLS, LINES, COLS, LINES);
    const chtype attr = BoxAttr();
    DrawBox(l.y, l.x, l.height, l.width, attr);
    // Written after DrawBox, because it replaces part of the top border line.
    PutText(l.y, l.captionX - 1, " " + dialog_->Caption() + " ", attr | A_BOLD);
    for (const CDialogBox::CRow& row : l.rows) PutText(row.y, row.x, row.text, attr);
    PutText(l.button.y, l.button.x, l.button.text, attr | A_BOLD);
}

std::unique_ptr<CUserInterface> MakeTerminalUserInterface(CTxtDoc& doc, CEventLoop* loop,
                                                          bool windowMode,
                                                          std::function<void()> onClose,
                                                          CDisplaySources sources, int16_t columns,
                                                          int16_t rows) {
    // Only whether the size can be read matters here; the values are not used, and Layout later
    // takes the size from curses.
    int screenRows = 0, screenColumns = 0;
    if (!windowMode || loop == nullptr || !StdinIsTerminal() ||
        !TerminalSize(screenRows, screenColumns) || !TerminalCanDrawWindow())
        return nullptr;
    return std::make_unique<CMainFrame>(doc, *loop, std::move(onClose), std::move(sources), columns,
                                        rows);
}
