// Small blocks let go on a thread, kept there for the next block of their
// size it takes. The walk makes its objects on one thread and lets them go
// on another; freed plainly, each would take the lock of the allocator's
// arena of the thread that made it, which is where the threads met most.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/asan.h"

namespace zuvex {

class BlockCache {
 public:
  // Sizes up to this are kept, rounded up to a multiple of kGrain.
  static constexpr size_t kLargest = 2048;
  static constexpr size_t kGrain = 16;

  static void* take(size_t bytes) {
    bytes = bytes == 0 ? 1 : bytes;  // a block of its own all the same
    if (bytes > kLargest) return ::operator new(bytes);
    const size_t room = roomFor(bytes);
    List& list = mine().lists[sizeClass(bytes)];
    void* block = list.head;
    if (Node* node = list.head) {
      unpoison(node, room);
      list.head = node->next;
      --list.count;
    } else {
      block = ::operator new(room);
    }
    // What was not asked for stays out of bounds for the sanitizer.
    poison(static_cast<char*>(block) + bytes, room - bytes);
    return block;
  }

  // `bytes` as given to take().
  static void give(void* block, size_t bytes) noexcept {
    bytes = bytes == 0 ? 1 : bytes;
    if (bytes > kLargest) return ::operator delete(block);
    const size_t room = roomFor(bytes);
    unpoison(block, room);
    List& list = mine().lists[sizeClass(bytes)];
    if (list.count * room >= kMostBytes) return ::operator delete(block);
    auto* node = static_cast<Node*>(block);
    node->next = list.head;
    list.head = node;
    ++list.count;
    // A kept block is freed memory to the sanitizer until taken again.
    poison(block, room);
  }

 private:
  // Kept of each size on each thread at most: the rest go back.
  static constexpr size_t kMostBytes = 32 << 10;

  static size_t sizeClass(size_t bytes) {
    return (bytes + kGrain - 1) / kGrain;
  }
  static size_t roomFor(size_t bytes) { return sizeClass(bytes) * kGrain; }

  struct Node {
    Node* next;
  };
  struct List {
    Node* head = nullptr;
    size_t count = 0;
  };
  // Trivially destroyed: a thread-local with a destructor registers it on
  // first use, and glibc ends the process when that registration finds
  // no memory. What a thread keeps goes with the process; the threads
  // that walk live as long. Under the sanitizer, whose leak check would
  // count what a finished thread kept, it is freed.
  struct Lists {
    std::array<List, kLargest / kGrain + 1> lists{};
#ifdef ZUVEX_ASAN
    Lists() = default;
    Lists(const Lists&) = delete;
    Lists& operator=(const Lists&) = delete;
    ~Lists() {
      for (size_t c = 0; c < lists.size(); ++c) {
        while (Node* node = lists[c].head) {
          unpoison(node, c * kGrain);
          lists[c].head = node->next;
          ::operator delete(node);
        }
      }
    }
#endif
  };
#ifndef ZUVEX_ASAN
  static_assert(std::is_trivially_destructible_v<Lists>);
#endif
  static Lists& mine() {
    thread_local Lists lists;
    return lists;
  }
};

// An allocator from the calling thread's BlockCache, for objects and
// containers made on one thread and let go on another.
template <class T>
struct CachedAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  using value_type = T;

  CachedAllocator() = default;
  template <class U>
  CachedAllocator(const CachedAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(BlockCache::take(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    BlockCache::give(p, n * sizeof(T));
  }
  friend bool operator==(const CachedAllocator&, const CachedAllocator&) {
    return true;
  }
};

// An object made on one thread and let go by the last of several to hold
// it, with its count, from the calling thread's cache.
template <class T, class... Args>
std::shared_ptr<T> makeCachedShared(Args&&... args) {
  return std::allocate_shared<T>(CachedAllocator<T>(),
                                 std::forward<Args>(args)...);
}

}  // namespace zuvex
