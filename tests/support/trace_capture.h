// Attaches a fresh trace document to TraceOut for the life of a test and
// restores the trace settings afterwards.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/trace.h"
#include "display/txt_doc.h"

class TraceCapture {
  public:
    TraceCapture() : savedMaxLines_(nMaxLines), savedVerbose_(bVerbose), savedDebug_(bDebug) {
        nMaxLines = 10000;
        TraceOut.Flush();
        TraceOut.SetSink(&doc_);
    }
    ~TraceCapture() {
        TraceOut.Flush();
        TraceOut.SetSink(nullptr);
        nMaxLines = savedMaxLines_;
        bVerbose = savedVerbose_;
        bDebug = savedDebug_;
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    CTxtDoc& Doc() { return doc_; }
    std::vector<std::string> Lines() const {
        return std::vector<std::string>(doc_.Lines().begin(), doc_.Lines().end());
    }
    // All lines joined with "\n" (a trailing "\n" after each), for whole-listing compares.
    std::string Text() const {
        std::string all;
        for (const std::string& l : doc_.Lines()) all += l + "\n";
        return all;
    }
    void Clear() { doc_.RemoveAllLines(); }

  private:
    CTxtDoc doc_;
    int16_t savedMaxLines_;
    bool savedVerbose_, savedDebug_;
};
