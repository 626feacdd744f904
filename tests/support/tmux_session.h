// TmuxSession: one program run in a detached tmux session on a server of its
// own (a socket name no other test uses), so a test can type keys at a real
// terminal and read the screen back. The server, and with it everything that
// runs in the session, is ended when the object goes. Every wait is bounded.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TmuxSession {
  public:
    using Screen = std::vector<std::string>;  // one text per terminal row

    TmuxSession();
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    static bool Available();

    // Runs `command` through the shell in a width x height terminal with
    // `directory` as its working directory.
    bool Start(int width, int height, const std::string& directory, const std::string& command);
    // tmux key names: "M-d", "Down", "Enter", "C-n", "Escape", "PPage".
    bool SendKeys(const std::vector<std::string>& keys);
    bool Resize(int width, int height);
    // Ends the server alone, as a closed terminal emulator would: what runs
    // in the pane loses its terminal and gets the hang-up, nothing more.
    void Hangup();
    // Sends `signo` to the one process the pane's shell runs at the moment
    // (the program under test), by its pid; false when there is none.
    bool SignalProgram(int signo);

    Screen Capture();
    // Captures until `done` holds, at most `timeoutMs`; the last capture is
    // left in `last` either way.
    bool WaitFor(const std::function<bool(const Screen&)>& done, int timeoutMs, Screen* last);
    bool WaitForText(const std::string& text, int timeoutMs, Screen* last = nullptr);

  private:
    bool Tmux(const std::vector<std::string>& args, std::string* out = nullptr);

    std::string socket_;
    std::string socketPath_;
    bool started_ = false;
};

// Whether any row holds `text`; the row's index, or -1.
int FindRow(const TmuxSession::Screen& screen, const std::string& text, int from = 0);
// The rows as one text, for failure messages.
std::string Dump(const TmuxSession::Screen& screen);
