#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "common/edition.h"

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
    CCommandLine cl = ParseCommandLine(JoinArguments(argc, argv));
    ApplyCommandLine(cl);
    return 0;
}
