// Counts heap allocations on the calling thread: replaces the global
// allocation functions, so include it in exactly one file of a test program
// that holds nothing else that allocates on the test's thread.
#pragma once

#include <cstdlib>
#include <new>

// The replaced functions pair malloc with free themselves; GCC cannot see
// that through the inlined new-expressions of other code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace oskiva::test {
// Counted on the test's own thread only: the test peer allocates on its own.
inline thread_local long Allocations = 0;
// Set: every nothrow allocation on the test's thread fails, as out of memory.
inline thread_local bool RefuseNothrow = false;
}  // namespace oskiva::test

void* operator new(std::size_t size) {
    ++oskiva::test::Allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++oskiva::test::Allocations;
    if (oskiva::test::RefuseNothrow) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
