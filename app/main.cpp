/*
 * Program entry: handles the options that only print, rejects an unusable command line, and then
 * either checks the configuration or runs the server. The command line is parsed before the
 * CServerApp exists, so a usage error ends the process without creating one.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/server_app.h"
#include "common/edition.h"
#include "common/exit_status.h"
#include "display/main_frame.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    // Scanned ahead of parsing, so --help works even next to an invalid option.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(UsageText(), stdout);
            return kExitClosed;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts(kVersionText);
            return kExitClosed;
        }
    }
    const std::string commandLine = JoinArguments(argc, argv);
    const CCommandLine cl = ParseCommandLine(commandLine);
    if (!cl.error.empty()) {
        std::fputs(UsageErrorLine(cl.error).c_str(), stderr);
        return kExitUsageError;
    }
    CServerApp app(DefaultSystem());
    if (cl.check) return app.Check(commandLine);
    app.SetUiFactory([](CServerApp& a) {
        return MakeTerminalUserInterface(
            a.Document(), a.EventLoop(), a.m_bWindowMode, [&a] { a.DestroyMainWindow(); },
            CDisplaySources{[&a] { return a.DayFiles(); }, [&a] { return a.Counters(); },
                            [&a] { return a.DuplicateCache(); },
                            [&a] {
                                return CListedConfiguration{a.TableDef(), a.Dictionary()};
                            }},
            nColumns, nRows);
    });
    // Terminate is called even when Initialize fails, because it supplies the exit status in both
    // cases.
    if (app.Initialize(cl)) app.Run();
    return app.Terminate();
}
