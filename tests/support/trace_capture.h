// Attaches a fresh trace document to TraceOut for the life of a test and
// restores the trace settings and the previous sink afterwards.
#pragma once

#include <string>
#include <vector>

#include "common/trace.h"
#include "display/txt_doc.h"
#include "support/scoped_globals.h"

class TraceCapture {
  public:
    TraceCapture() : doc_(10000), savedSink_(TraceOut.Sink()) {
        globals_.Set(bVerbose, bVerbose);
        globals_.Set(bDebug, bDebug);
        TraceOut.Flush();
        TraceOut.SetSink(&doc_);
    }
    ~TraceCapture() {
        TraceOut.Flush();
        TraceOut.SetSink(savedSink_);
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
    CCharSink* savedSink_;
    ScopedGlobals globals_;
};
