/*
 * Hands out raw slabs of memory and takes them back: small ones through operator new, larger ones
 * through anonymous mmap with a request for huge pages. The byte count alone decides which, so a
 * slab must be given back with the very size it was asked for.
 */
#include "node_pool.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every slab comes from operator new, so leak checks see it.
constexpr std::size_t mapped_from = ~std::size_t{0};
#else
constexpr std::size_t mapped_from = std::size_t{1} << 20U;
#endif

}  // namespace

void* map_slab(std::size_t bytes) {
    if (bytes < mapped_from) return ::operator new(bytes);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure by MAP_FAILED, not null; throwing here makes both branches fail alike.
    if (memory == MAP_FAILED) throw std::bad_alloc();
    advise_huge_pages(memory, bytes);
    return memory;
}

void advise_huge_pages(void* memory, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20U;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    // Rounded inward to whole 2 MiB pages: a slab from 3 to 9 MiB is advised from 4 to 8 MiB, and
    // one that covers no whole page is left alone.
    const std::uintptr_t from = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (start + bytes) & ~(huge - 1);
    if (to > from) madvise(static_cast<char*>(memory) + (from - start), to - from, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

void unmap_slab(void* memory, std::size_t bytes) noexcept {
    if (bytes < mapped_from) {
        ::operator delete(memory);
    } else {
        munmap(memory, bytes);
    }
}
