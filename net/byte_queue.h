#pragma once
// Growable byte queue: bytes are appended at the end and taken or dropped from
// the front. The content always starts at the beginning of the storage and is
// always followed by a 0 byte, so it can be read as a NUL-terminated text.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm {

class ByteQueue {
public:
    // Largest capacity `reserve` grants.
    static constexpr std::uint32_t reserve_cap = 134217728;

    ByteQueue() = default;
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;
    virtual ~ByteQueue();

    // Replaces any storage with n zeroed bytes (n is cut to reserve_cap).
    // Fails for n = 0 or when the allocation fails.
    bool reserve(std::size_t n);
    // Appends n bytes, growing the capacity by 1.5 at a time as needed. A failed
    // growth leaves the queue unchanged and returns false.
    bool append(const void* bytes, std::size_t n);
    // Moves min(n, length) bytes from the front to dest; the rest moves to the
    // front. True when something was taken, or when n is 0.
    bool take_front(void* dest, std::size_t n, std::size_t& taken);
    // The same without copying.
    bool drop_front(std::size_t n, std::size_t& dropped);
    // Empties the queue (length 0, a 0 byte at the start); the capacity is kept.
    void clear();
    // Frees the storage; capacity and length become 0.
    void release();

    // Room for n more bytes after the content, for receiving straight into the
    // queue: returns the write position (null when growth fails). `commit`
    // then adds the bytes written there to the content.
    char* prepare(std::size_t n);
    void commit(std::size_t n);
    // Grows the capacity to at least n bytes, keeping the content.
    bool ensure_capacity(std::size_t n);

    const char* data() const { return data_ != nullptr ? data_ : ""; }
    std::uint32_t length() const { return length_; }
    std::uint32_t capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }
    std::string_view view() const { return {data(), length_}; }
    // The content read as a text: up to its first NUL byte.
    const char* text() const { return data(); }

private:
    char* data_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
};

}  // namespace qm
