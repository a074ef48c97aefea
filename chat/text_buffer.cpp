/*
 * Keeps text in a heap block that grows geometrically and always ends in a NUL. assign replaces
 * the contents and append extends them. Both ask grown_capacity for a larger block only when the
 * current one cannot hold the text plus its terminator. Both leave the old text untouched when
 * that total would exceed INT32_MAX.
 */
#include "chat/text_buffer.h"

#include <cstring>
#include <limits>

namespace qm {

TextBuffer::TextBuffer(std::int32_t capacity, double growth_factor) {
    capacity_ = capacity <= 0 ? 256 : capacity;
    // Written so that NaN also falls back to the minimum.
    growth_factor_ = growth_factor >= 1.5 ? growth_factor : 1.5;
    data_ = std::make_unique<char[]>(std::size_t(capacity_));  // zero-filled
}

std::int32_t TextBuffer::grown_capacity(std::int64_t needed) const {
    double wanted = double(needed) * growth_factor_;
    // Cap below INT32_MAX; a text that large never reaches the window anyway.
    const double limit = double(std::numeric_limits<std::int32_t>::max());
    // Example: needed 300 with factor 1.5 gives 450. A product at or above INT32_MAX is held to
    // INT32_MAX, and the cast drops any fraction.
    std::int64_t capacity = wanted < limit ? std::int64_t(wanted) : std::int64_t(limit);
    if (capacity < needed) capacity = needed;
    if (capacity < capacity_) capacity = capacity_;
    return std::int32_t(capacity);
}

void TextBuffer::assign(std::string_view text) {
    const std::int64_t needed = std::int64_t(text.size()) + 1;
    if (needed > std::numeric_limits<std::int32_t>::max()) return;  // refuse, keep the old text
    if (capacity_ < needed) {
        const std::int32_t capacity = grown_capacity(needed);
        // The old block is dropped without copying, since the new text replaces all of it.
        data_ = std::make_unique<char[]>(std::size_t(capacity));
        capacity_ = capacity;
    }
    if (!text.empty()) std::memcpy(data_.get(), text.data(), text.size());
    data_[text.size()] = '\0';
    length_ = std::int32_t(text.size());
}

void TextBuffer::append(std::string_view text) {
    const std::int64_t needed = std::int64_t(length_) + std::int64_t(text.size()) + 1;
    if (needed > std::numeric_limits<std::int32_t>::max()) return;  // refuse, keep the old text
    if (capacity_ < needed) {
        const std::int32_t capacity = grown_capacity(needed);
        auto grown = std::make_unique<char[]>(std::size_t(capacity));
        // Only the length_ bytes of the current text are carried over; the terminator is written
        // again after the append.
        std::memcpy(grown.get(), data_.get(), std::size_t(length_));
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    if (!text.empty()) std::memcpy(data_.get() + length_, text.data(), text.size());
    length_ += std::int32_t(text.size());
    data_[length_] = '\0';
}

}  // namespace qm
