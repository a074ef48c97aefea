#pragma once
// A growable byte buffer that always holds a terminating NUL, for the texts of
// the current exchange (question, system text, answer display text).
#include <cstdint>
#include <memory>
#include <string_view>

namespace qm {

class TextBuffer {
public:
    // A capacity of 0 or less becomes 256; a growth factor below 1.5 becomes 1.5.
    explicit TextBuffer(std::int32_t capacity = 256, double growth_factor = 1.5);
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void assign(std::string_view text);
    void append(std::string_view text);
    void clear() { assign({}); }

    const char* c_str() const { return data_.get(); }
    std::string_view view() const { return {data_.get(), std::size_t(length_)}; }
    std::int32_t length() const { return length_; }
    std::int32_t capacity() const { return capacity_; }
    double growth_factor() const { return growth_factor_; }

private:
    // Capacity for `needed` bytes: needed * growth factor, never below the old one.
    std::int32_t grown_capacity(std::int64_t needed) const;

    std::unique_ptr<char[]> data_;
    std::int32_t length_ = 0;
    std::int32_t capacity_ = 0;
    double growth_factor_ = 1.5;
};

}  // namespace qm
