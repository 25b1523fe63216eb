#include "testing/heap_bytes.h"

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLMAR_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLMAR_SANITIZER_HEAP 1
#endif

#if defined(QUILLMAR_SANITIZER_HEAP)
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmar::testing {

#if defined(QUILLMAR_SANITIZER_HEAP)
namespace {

// The sanitizers replace malloc, and not every one keeps a current count
// (ThreadSanitizer's moves only in large steps): hooks on every allocation
// and free keep one of the sizes asked for.
std::atomic<int64_t> net_bytes{0};

void OnAllocate(const volatile void* /*ptr*/, size_t size) {
  net_bytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
}

void OnFree(const volatile void* ptr) {
  size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(ptr));
  net_bytes.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
}

}  // namespace
#endif

std::optional<int64_t> HeapBytesInUse() {
#if defined(QUILLMAR_SANITIZER_HEAP)
  static const bool kHooked = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree) != 0;
  if (!kHooked) return std::nullopt;
  return net_bytes.load(std::memory_order_relaxed);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // Every arena's blocks in use, large mapped blocks included.
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#else
  return std::nullopt;
#endif
}

}  // namespace quillmar::testing
