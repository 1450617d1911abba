#include "node_pool.hpp"

#include <sys/mman.h>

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
    if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return memory;
}

void unmap_slab(void* memory, std::size_t bytes) noexcept {
    if (bytes < mapped_from) {
        ::operator delete(memory);
    } else {
        munmap(memory, bytes);
    }
}
