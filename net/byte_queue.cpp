/*
 * Byte-queue storage kept as one malloc'd block whose content starts at offset 0 and is followed
 * by a 0 byte. Writers either call append, or call prepare for room, write at the returned pointer
 * and then commit the count written. Readers take or drop bytes from the front, which shifts the
 * rest down. ensure_capacity grows the block and keeps the content, while reserve swaps in fresh
 * zeroed storage and discards it.
 */
#include "net/byte_queue.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace qm {

ByteQueue::~ByteQueue() { release(); }

bool ByteQueue::reserve(std::size_t n) {
    if (n == 0) return false;
    if (n > reserve_cap) n = reserve_cap;
    // calloc zeroes the block, so the terminator for the now empty content is already at offset 0.
    char* fresh = static_cast<char*>(std::calloc(n, 1));
    if (fresh == nullptr) return false;
    std::free(data_);
    data_ = fresh;
    capacity_ = static_cast<std::uint32_t>(n);
    length_ = 0;
    return true;
}

bool ByteQueue::ensure_capacity(std::size_t n) {
    if (n <= capacity_) return true;
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    char* grown = static_cast<char*>(std::realloc(data_, n));
    if (grown == nullptr) return false;
    // Storage grown from a null pointer has no terminator yet; writing one keeps the empty content
    // readable as text.
    if (data_ == nullptr) grown[0] = 0;
    data_ = grown;
    capacity_ = static_cast<std::uint32_t>(n);
    return true;
}

char* ByteQueue::prepare(std::size_t n) {
    // The content plus n bytes plus the terminating 0 must fit.
    const std::uint64_t need = std::uint64_t(length_) + n + 1;
    if (need > capacity_) {
        // Example: length 20, capacity 24 and n 10 give need 31, and 24 grows to 36; a capacity
        // below 16 starts from 16.
        std::uint64_t grown = capacity_ < 16 ? 16 : capacity_;
        while (grown < need) grown += grown / 2;
        // Growth past the 32-bit limit is cut back to that limit when the need itself still fits.
        if (grown > std::numeric_limits<std::uint32_t>::max()) {
            if (need > std::numeric_limits<std::uint32_t>::max()) return nullptr;
            grown = std::numeric_limits<std::uint32_t>::max();
        }
        if (!ensure_capacity(static_cast<std::size_t>(grown))) return nullptr;
    }
    return data_ + length_;
}

void ByteQueue::commit(std::size_t n) {
    // Follows prepare with at least this n; the terminator lands in the extra byte that prepare
    // reserved.
    length_ += static_cast<std::uint32_t>(n);
    data_[length_] = 0;
}

bool ByteQueue::append(const void* bytes, std::size_t n) {
    if (n == 0) return true;
    char* tail = prepare(n);
    if (tail == nullptr) return false;
    std::memcpy(tail, bytes, n);
    commit(n);
    return true;
}

bool ByteQueue::take_front(void* dest, std::size_t n, std::size_t& taken) {
    taken = n < length_ ? n : length_;
    if (taken > 0) std::memcpy(dest, data_, taken);
    std::size_t dropped = 0;
    drop_front(taken, dropped);
    return taken > 0 || n == 0;
}

bool ByteQueue::drop_front(std::size_t n, std::size_t& dropped) {
    dropped = n < length_ ? n : length_;
    if (dropped > 0) {
        // memmove, since the ranges overlap whenever more bytes remain than are dropped.
        std::memmove(data_, data_ + dropped, length_ - dropped);
        length_ -= static_cast<std::uint32_t>(dropped);
        data_[length_] = 0;
    }
    return dropped > 0 || n == 0;
}

void ByteQueue::clear() {
    // Only the terminator matters: nothing past it is ever read, and a queue
    // that held a large body is cleared without touching all of it.
    if (data_ != nullptr) data_[0] = 0;
    length_ = 0;
}

void ByteQueue::release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

}  // namespace qm
