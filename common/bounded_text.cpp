/*
 * Makes owned, length-limited copies; the pointer form handles null, then uses the view form.
 */
#include "common/bounded_text.h"

BoundedText CopyBounded(const char* source, size_t limit) {
    if (source == nullptr) return std::nullopt;
    return CopyBounded(std::string_view(source), limit);
}

BoundedText CopyBounded(std::string_view source, size_t limit) {
    return std::string(source.substr(0, limit));
}
