#pragma once

#include <atomic>
#include <cstddef>

// Counts heap allocations made by the current thread while a scope is armed, so that a test can assert
// that an audio-thread path allocates nothing. The replacement operator new lives in alloc_counter.cpp,
// which every test binary links.
namespace kest::test
{
std::size_t allocationsOnThisThread() noexcept;

class AllocationScope
{
public:
    AllocationScope() noexcept;
    ~AllocationScope();
    std::size_t count() const noexcept;

private:
    std::size_t start;
};
} // namespace kest::test
