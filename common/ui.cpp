/*
 * Puts notes and message boxes on standard error, each as a single line flushed at once.
 */
#include "common/ui.h"

#include <cstdio>

std::string HeadlessMessageLine(const std::string& text) {
    std::string line = "Korvalis: ";
    // One blank stands for each line feed, so "a\nb" goes out as "a b" and the message stays one
    // line.
    for (char ch : text) line += ch == '\n' ? ' ' : ch;
    return line;
}

void CUserInterface::Note(const std::string& text) {
    std::string line = HeadlessMessageLine(text);
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void CHeadlessUserInterface::MessageBox(const std::string& text, bool /*stopIcon*/) {
    std::string line = HeadlessMessageLine(text);
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}
