// How the collector presents itself: the start-up message boxes and the main
// window. CServerApp owns one implementation for the whole run and calls it
// only from the loop's thread.
//
// The headless form has no window: a message box is one line on standard
// error and is done with at once. A terminal window implements the same interface;
// it is handed the trace document and the event loop when it is made (see
// CServerApp::SetUiFactory) and must not outlive them.
#pragma once

#include <functional>
#include <string>

class CUserInterface {
  public:
    virtual ~CUserInterface() = default;

    // A modal box captioned "Korvalis" with one OK button. `stopIcon` marks a
    // failure; false is the one warning (an exclamation icon). "\n" in `text`
    // breaks lines. Returns at once: a window shows the box, after any still
    // waiting for their OK, and the loop goes on; what depends on the answer
    // is handed to AfterMessageBoxes.
    virtual void MessageBox(const std::string& text, bool stopIcon) = 0;

    // Runs `then` once every box shown so far has been confirmed: at once
    // when none is waiting, as in every form without a window. Dropped
    // unrun when the main window is destroyed first.
    virtual void AfterMessageBoxes(std::function<void()> then) { then(); }

    // A line on standard error ahead of a start-up message, where someone
    // who starts the program by hand looks: "Korvalis: " and `text`. Called
    // before the screen is taken, so every form can use this one.
    virtual void Note(const std::string& text);

    // End of start-up: the window becomes visible, `restored` in window mode,
    // otherwise as an icon that cannot be opened.
    virtual void ShowMainWindow(bool restored) { (void)restored; }

    // The main window goes away (File > Exit, a signal, a full disk). The
    // message loop is ended by the caller; this only releases the screen.
    // May be called more than once.
    virtual void DestroyMainWindow() {}
};

class CHeadlessUserInterface : public CUserInterface {
  public:
    // "Korvalis: " and the text with its line breaks turned into blanks.
    void MessageBox(const std::string& text, bool stopIcon) override;
};

// The one-line form of a message box text, without the line end.
std::string HeadlessMessageLine(const std::string& text);
