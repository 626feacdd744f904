/*
 * Passes the command line and DefaultSystem's result to RunShipProgram, whose result becomes the
 * exit status.
 */
#include "ship/ship_program.h"

int main(int argc, char** argv) {
    return RunShipProgram(argc, argv, DefaultSystem());
}
