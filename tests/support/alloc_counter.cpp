/*
 * Replaces the global allocation and deallocation operators so that each allocation made through
 * new raises a per-thread counter. AllocationScope reads that counter when it is built, and
 * count() returns how far it has risen since. Plain forms allocate with malloc and aligned forms
 * with aligned_alloc. Every delete form releases with free, which accepts memory from both. The
 * counter is thread_local, so allocations on other threads never show in a scope's count.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local std::size_t threadAllocations = 0;

// The count rises before the allocation, so a failed request still counts. A zero-size request
// becomes one byte because new must return a distinct non-null pointer, while malloc(0) may return
// null, which would be taken here as failure.
void* countedAllocate (std::size_t size)
{
    ++threadAllocations;
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    ++threadAllocations;
    if (size == 0)
        size = 1;
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc needs a size that is a multiple of the alignment: 100 bytes at alignment 64
    // become (100 + 63) / 64 * 64 = 128.
    size = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
// The nothrow forms reuse the throwing path and turn bad_alloc into nullptr, so their allocations
// are counted too.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace kest::test
{
std::size_t allocationsOnThisThread() noexcept { return threadAllocations; }

// Each scope keeps its own starting value, so nested scopes each count everything since their own
// construction.
AllocationScope::AllocationScope() noexcept : start (threadAllocations) {}
AllocationScope::~AllocationScope() = default;
std::size_t AllocationScope::count() const noexcept { return threadAllocations - start; }
} // namespace kest::test
