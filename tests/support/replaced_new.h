// Every form of operator new and delete of one test program, on malloc and free, so that the
// sanitizers still see matching pairs. The program decides which allocation fails: include this
// in one source file and define TestRefusesAllocation there.
#pragma once

#include <cstdlib>
#include <new>

// Whether this allocation is to fail; nothrowForm for the forms that answer null.
bool TestRefusesAllocation(bool nothrowForm);

namespace sorvik::test::replaced_new {

inline void* Allocate(std::size_t size, bool nothrowForm) {
    if (TestRefusesAllocation(nothrowForm))
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

inline void* AllocateOrThrow(std::size_t size) {
    if (void* memory = Allocate(size, false))
        return memory;
    throw std::bad_alloc();
}

}  // namespace sorvik::test::replaced_new

void* operator new(std::size_t size) {
    return sorvik::test::replaced_new::AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return sorvik::test::replaced_new::AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return sorvik::test::replaced_new::Allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return sorvik::test::replaced_new::Allocate(size, true);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
