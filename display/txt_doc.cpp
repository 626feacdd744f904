#include "display/txt_doc.h"

#include <algorithm>

int CTxtDoc::PutChar(char ch) {
    if (ch == '\0' || ch == '\n') {
        const TraceSeverity severity = pendingSeverity_;
        pendingSeverity_ = TraceSeverity::kInfo;
        AddLine(std::string(pending_, pendingLength_), severity);
        pendingLength_ = 0;
        return 0;
    }
    if (pendingLength_ >= kMaxPending) return -1;
    if (ch == '\t') {
        for (int i = 0; i < 4 && pendingLength_ < kMaxPending; ++i)
            pending_[pendingLength_++] = ' ';
    } else {
        // Whatever reaches the document (a file's name from the output
        // definition, say) goes on to a terminal: no control passes.
        pending_[pendingLength_++] = IsControl(ch) ? '?' : ch;
    }
    return 0;
}

void CTxtDoc::PutChars(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) PutChar(text[i]);
}

void CTxtDoc::MarkSeverity(TraceSeverity severity) {
    pendingSeverity_ = MoreSevere(pendingSeverity_, severity);
}

bool CTxtDoc::AddLine(const std::string& text, TraceSeverity severity) {
    m_lines.push_back(text);
    lastAdded_ = text;
    lastAddedSeverity_ = severity;
    // Signed comparison: a negative or zero limit keeps no line at all.
    if (static_cast<long>(m_lines.size()) > static_cast<long>(maxLines_)) m_lines.pop_front();
    UpdateAllViews(HINT_LINE_ADDED);
    return true;
}

void CTxtDoc::RemoveAllLines() {
    m_lines.clear();
}

void CTxtDoc::ClearLines() {
    RemoveAllLines();
    UpdateAllViews(0);
}

void CTxtDoc::RemoveView(CTxtDocView* view) {
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

void CTxtDoc::UpdateAllViews(int hint) {
    for (CTxtDocView* v : views_) v->UpdateView(hint);
}
