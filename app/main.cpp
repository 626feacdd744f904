#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/server_app.h"
#include "common/edition.h"
#include "display/main_frame.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(UsageText(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts(kVersionText);
            return 0;
        }
    }
    CServerApp app;
    app.SetUiFactory([](CServerApp& a) {
        return MakeTerminalUserInterface(
            a.Document(), a.EventLoop(), a.m_bWindowMode, [&a] { a.DestroyMainWindow(); }, nColumns,
            nRows);
    });
    if (app.Initialize(JoinArguments(argc, argv))) app.Run();
    return app.Terminate();
}
