#pragma once
// Counts the heap allocations of the calling thread by replacing the global operator new.
// Include it in exactly one file of a test binary that needs the count, and in no other binary.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vantora::test {
inline thread_local std::size_t tAllocations = 0;
}  // namespace vantora::test

// These replace the global operators, so free() does match this new's malloc(); GCC cannot see
// that once it inlines them into a caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++vantora::test::tAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
