// Drawing on the curses screen and reading its keys: text clipped to the
// screen, boxes, menu labels with their underlined letter, the colours of
// the menu bar and boxes, and curses key codes as the menus' CKey. For the
// one screen the main frame has opened; nothing here opens or closes it.
#pragma once

#include <string>

#include "display/menu.h"

#define NCURSES_NOMACROS
#include <curses.h>

// The colour pairs the frame sets up when the terminal has colours.
enum : short { kPairBox = 1, kPairSelected = 2 };

// Attributes of the menu bar, menus and boxes: black on light grey.
chtype BoxAttr();
// The open menu title and the selected item.
chtype SelectedAttr();

// A byte as the screen shows it: control and non-ASCII bytes would move the
// cursor or pull in a character set, so they stand as '?'.
chtype Cell(char ch);

// Writes at most `width` cells of `text` at (y, x), clipped to the screen;
// cells past the end of `text` are blanks. `width` < 0: the text's length.
void PutText(int y, int x, const std::string& text, chtype attr, int width = -1);
void FillRect(int y, int x, int h, int w, chtype attr);
// One cell, left out when it lies off the screen.
void PutCell(int y, int x, chtype c);
// A filled rectangle with a line frame.
void DrawBox(int y, int x, int h, int w, chtype attr);
// A menu text with its underlined letter.
void PutLabel(int y, int x, const char* text, chtype attr);

// A key read by wgetch as a CKey: code 0 for a key the menus do not know.
CKey KeyFromCurses(int ch);
