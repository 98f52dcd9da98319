// The C library's allocator, counted. Each entry forwards to the C library's own
// implementation (__libc_*), so the memory is the C library's and its free and
// malloc_usable_size work on it unchanged.
#include "allocations.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
void __libc_free(void *block);
}

namespace {

std::atomic<unsigned long> allocated;

void counted() { allocated.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

unsigned long allocations::count() { return allocated.load(std::memory_order_relaxed); }

extern "C" {

void *malloc(size_t size) noexcept {
  counted();
  return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept {
  counted();
  return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) noexcept {
  counted();
  return __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size) noexcept {
  counted();
  return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept {
  counted();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
  counted();
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void *block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void *valloc(size_t size) noexcept {
  counted();
  return __libc_valloc(size);
}

void *pvalloc(size_t size) noexcept {
  counted();
  return __libc_pvalloc(size);
}

void free(void *block) noexcept { __libc_free(block); }

}  // extern "C"
