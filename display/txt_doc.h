// CTxtDoc: the trace document. Keeps the most recent trace lines (at most
// the -l limit, nMaxLines, oldest dropped first) and assembles them from the character flow
// of the trace stream. Views register to hear of every change; they are not
// owned and must unregister before they are destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/trace.h"

enum : int { HINT_LINE_ADDED = 100 };

class CTxtDocView {
  public:
    virtual ~CTxtDocView() = default;
    // hint HINT_LINE_ADDED: one line was appended; any other: everything changed.
    virtual void UpdateView(int hint) = 0;
};

class CTxtDoc : public CCharSink {
  public:
    static constexpr size_t kMaxPending = 999;

    explicit CTxtDoc(int16_t maxLines = 200) : maxLines_(maxLines) {}
    CTxtDoc(const CTxtDoc&) = delete;
    CTxtDoc& operator=(const CTxtDoc&) = delete;

    // 0 when taken, -1 when refused (the pending line is full).
    int PutChar(char ch);
    void PutChars(const char* text, size_t length) override;
    void MarkSeverity(TraceSeverity severity) override;
    bool AddLine(const std::string& text, TraceSeverity severity = TraceSeverity::kInfo);
    void RemoveAllLines();
    void ClearLines();  // Ctrl+N

    // Most lines kept; a negative or zero limit keeps none. Takes effect with
    // the next line added.
    void SetMaxLines(int16_t maxLines) { maxLines_ = maxLines; }
    int16_t MaxLines() const { return maxLines_; }

    const std::deque<std::string>& Lines() const { return m_lines; }
    size_t LineCount() const { return m_lines.size(); }
    // The line most recently added, also when the document kept no copy of it
    // (limit 0): writers that pass every line on read it here.
    const std::string& LastAddedLine() const { return lastAdded_; }
    // The most severe mark the trace stream gave that line.
    TraceSeverity LastAddedSeverity() const { return lastAddedSeverity_; }

    void AddView(CTxtDocView* view) { views_.push_back(view); }
    void RemoveView(CTxtDocView* view);

  private:
    void UpdateAllViews(int hint);

    std::deque<std::string> m_lines;
    std::vector<CTxtDocView*> views_;
    std::string lastAdded_;
    TraceSeverity lastAddedSeverity_ = TraceSeverity::kInfo;
    TraceSeverity pendingSeverity_ = TraceSeverity::kInfo;
    int16_t maxLines_;
    char pending_[kMaxPending + 1];
    size_t pendingLength_ = 0;
};
