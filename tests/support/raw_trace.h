// A trace stream of its own that keeps every character as written (tabs and
// line feeds included), for comparing listings byte for byte.
#pragma once

#include <string>

#include "common/trace.h"

class RawTrace : public CCharSink {
  public:
    RawTrace() : stream_(this) {}
    RawTrace(const RawTrace&) = delete;
    RawTrace& operator=(const RawTrace&) = delete;

    void PutChars(const char* text, size_t length) override { text_.append(text, length); }
    CTraceStream& Stream() { return stream_; }
    const std::string& Text() {
        stream_.Flush();
        return text_;
    }

  private:
    std::string text_;
    CTraceStream stream_;
};
