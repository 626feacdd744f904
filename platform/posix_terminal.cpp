#include <unistd.h>

#include "platform/system.h"

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}
