// CMainFrame: the main window on a terminal. It draws the trace document's
// lines between a menu bar and a status row with the request totals (at most
// once a second), shows the About box and the start-up message boxes,
// and takes its keys from standard input through the event loop.
//
// The frame registers with the document and the loop when made and must be
// destroyed before either of them. It takes the screen over only when a box
// or the window is first shown, and gives it back (RestoreTerminal) when the
// window is destroyed, when the frame goes, and on every fatal path of the
// process. One frame at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "common/ui.h"
#include "display/dialog.h"
#include "display/display_commands.h"
#include "display/menu.h"
#include "display/txt_doc.h"
#include "display/txt_view.h"

class CEventLoop;

class CMainFrame : public CUserInterface, private CTxtDocView {
  public:
    // `onClose` runs for File > Exit: it is expected to destroy the window
    // and end the loop, as closing the main window does. The frame is sized
    // for `columns` by the smaller of `rows` and the document's line limit.
    // `sources` give what the Display menu lists and the status row counts.
    CMainFrame(CTxtDoc& doc, CEventLoop& loop, std::function<void()> onClose,
               CDisplaySources sources, int16_t columns, int16_t rows);
    ~CMainFrame() override;
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Shows the box over the window (the hidden one too) and returns; a box
    // shown while another waits for its OK follows it. Enter or Esc takes
    // OK. Without a screen, the headless line.
    void MessageBox(const std::string& text, bool stopIcon) override;
    void AfterMessageBoxes(std::function<void()> then) override;
    void ShowMainWindow(bool restored) override;
    void DestroyMainWindow() override;

    // Routes one menu or accelerator command; false when nothing handles it.
    bool OnCommand(int command);

    // The largest frame: text columns by text rows, plus the menu bar.
    CSize m_sizeMax{1000, 1000};

  private:
    void UpdateView(int hint) override;

    bool OpenScreen();
    void Layout();
    void OnInput();
    void OnKey(const CKey& key);
    void OnResize();
    void ApplyUpdate(const CViewUpdate& u);
    bool ScrollTextRows(int rows);
    void Paint();
    void RedrawAll();
    void DrawTextRows(int top, int bottom);
    void DrawMenuBar();
    void DrawStatusRow();
    // Once a second: the status row again when its text changed.
    void RefreshStatusRow();
    const CCounterSet* Counters() const;
    void DrawMenu();
    void DrawDialog();
    void ShowModal(CDialogBox box);
    // The box shown was confirmed: the next message box, or what waited
    // for the last one.
    void CloseDialog();
    // The boxes go unanswered, and what waited for them never runs.
    void DropDialogs();

    CTxtDoc& doc_;
    CEventLoop& loop_;
    std::function<void()> onClose_;
    CDisplaySources sources_;
    CTxtView view_;
    CMenuBar menu_;
    std::unique_ptr<CDialogBox> dialog_;
    bool messageBoxShown_ = false;  // dialog_ is a message box, not the About box
    std::deque<CDialogBox> waitingBoxes_;
    std::deque<std::function<void()>> afterBoxes_;
    int watchId_ = 0;
    int statusTimer_ = 0;
    std::string statusText_;
    bool shown_ = false;
    bool destroyed_ = false;
    bool dirty_ = false;
    int idleInputPasses_ = 0;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    int textRows_ = 0;
};

// The terminal form of the user interface in window mode, or null without
// window mode, without a loop, or when standard input and output cannot
// carry it (not a terminal, unknown terminal type): the caller keeps its plain
// form. The arguments are handed to CMainFrame.
std::unique_ptr<CUserInterface> MakeTerminalUserInterface(CTxtDoc& doc, CEventLoop* loop,
                                                          bool windowMode,
                                                          std::function<void()> onClose,
                                                          CDisplaySources sources, int16_t columns,
                                                          int16_t rows);

// Hands the terminal back in its normal modes with the screen the shell had.
// Safe to call at any time and more than once; does nothing without a screen.
void RestoreTerminal();
