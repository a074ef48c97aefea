// Per-thread recycling of tree nodes. Every node kind fits one block size, so
// a freed node's block serves the next node of any kind without a trip
// through malloc. The pool is bounded, and it is emptied when its thread ends.
// Sanitizer builds skip it so that every node is a heap block of its own and
// a use after free is still reported.
#include <new>

#include "json/json_value.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_JSON_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QM_JSON_NODE_POOL 0
#endif
#endif
#ifndef QM_JSON_NODE_POOL
#define QM_JSON_NODE_POOL 1
#endif

namespace qm {

namespace {

constexpr std::size_t kBlockSize = 80;
static_assert(sizeof(JsonScalar) <= kBlockSize && sizeof(JsonArray) <= kBlockSize && sizeof(JsonObject) <= kBlockSize);

#if QM_JSON_NODE_POOL

constexpr unsigned kMaxPooled = 4096;

struct FreeBlock {
    FreeBlock* next;
};

// Trivially destructible, so it stays usable while the thread's other
// thread-local objects are destroyed.
struct NodePool {
    FreeBlock* head;
    unsigned count;
    bool registered;
    bool closed;
};
constinit thread_local NodePool t_pool{nullptr, 0, false, false};

// Gives the pooled blocks back when the thread ends; nodes freed after that
// go straight to the heap.
struct PoolCloser {
    ~PoolCloser() {
        t_pool.closed = true;
        while (FreeBlock* b = t_pool.head) {
            t_pool.head = b->next;
            ::operator delete(b);
        }
        t_pool.count = 0;
    }
};

bool can_pool() {
    if (t_pool.closed) return false;
    if (!t_pool.registered) {
        thread_local PoolCloser closer;
        (void)closer;
        t_pool.registered = true;
    }
    return true;
}

#endif

}  // namespace

void* JsonValue::operator new(std::size_t size) {
#if QM_JSON_NODE_POOL
    if (size <= kBlockSize) {
        if (FreeBlock* b = t_pool.head) {
            t_pool.head = b->next;
            --t_pool.count;
            return b;
        }
        return ::operator new(kBlockSize);
    }
#endif
    return ::operator new(size);
}

void JsonValue::operator delete(void* block, std::size_t size) noexcept {
    if (!block) return;
#if QM_JSON_NODE_POOL
    if (size <= kBlockSize) {
        if (t_pool.count < kMaxPooled && can_pool()) {
            // The node's lifetime has ended; a free-list link now lives in its block.
            auto* b = ::new (block) FreeBlock{t_pool.head};
            t_pool.head = b;
            ++t_pool.count;
            return;
        }
        ::operator delete(block);
        return;
    }
#endif
    (void)size;
    ::operator delete(block);
}

}  // namespace qm
