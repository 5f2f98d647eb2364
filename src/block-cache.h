// Small blocks let go on a thread, kept there for the next block of their
// size it takes. The walk makes its objects on one thread and lets them go
// on another; freed plainly, each would take the lock of the allocator's
// arena of the thread that made it, which is where the threads met most.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#define ZUVEX_PLAIN_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUVEX_PLAIN_BLOCKS 1
#endif
#endif

namespace zuvex {

class BlockCache {
 public:
  // Sizes up to this are kept, rounded up to a multiple of kGrain.
  static constexpr size_t kLargest = 2048;
  static constexpr size_t kGrain = 16;

  static void* take(size_t bytes) {
    if (!kKeeps || bytes > kLargest) return ::operator new(bytes);
    List& list = mine().lists[sizeClass(bytes)];
    if (Node* node = list.head) {
      list.head = node->next;
      --list.count;
      return node;
    }
    return ::operator new(roomFor(bytes));
  }

  // `bytes` as given to take().
  static void give(void* block, size_t bytes) noexcept {
    if (!kKeeps || bytes > kLargest) return ::operator delete(block);
    List& list = mine().lists[sizeClass(bytes)];
    if (list.count * roomFor(bytes) >= kMostBytes)
      return ::operator delete(block);
    auto* node = static_cast<Node*>(block);
    node->next = list.head;
    list.head = node;
    ++list.count;
  }

 private:
#ifdef ZUVEX_PLAIN_BLOCKS
  // Blocks handed out again would hide a use after free from the sanitizer.
  static constexpr bool kKeeps = false;
#else
  static constexpr bool kKeeps = true;
#endif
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
  // that walk live as long.
  struct Lists {
    std::array<List, kLargest / kGrain + 1> lists{};
  };
  static_assert(std::is_trivially_destructible_v<Lists>);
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

}  // namespace zuvex
