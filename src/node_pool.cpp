#include <acmatch/detail/node_pool.hpp>
#include <acmatch/detail/sanitizers.hpp>

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace acmatch::detail {

namespace {

#if ACMATCH_ADDRESS_SANITIZER
// Under AddressSanitizer every slab comes from operator new, so leak checks see it.
constexpr std::size_t mapped_from = ~std::size_t{0};
#else
constexpr std::size_t mapped_from = std::size_t{1} << 20U;
#endif

}  // namespace

std::atomic<node_storage>& storage_for_new_pools() noexcept {
    static std::atomic<node_storage> storage{node_storage::pooled};
    return storage;
}

node_storage current_node_storage() noexcept { return storage_for_new_pools().load(std::memory_order_relaxed); }

// Slabs of 1 MiB and more are mapped and advised to use huge pages. Measured
// on the development VM against the same program with one operator new per
// node (medians of 5 runs, each variant run right after the plain build so
// that all start from the same state of the host's memory):
//   huge pages:  a million 8-letter patterns 6.73 s, one 10-million-letter
//                pattern 4.24 s;
//   small pages: 7.84 s and 10.10 s (user time 1.3x and 5.8x: TLB misses);
//   plain build: 9.41 s and 12.38 s.
// Pre-faulting the slabs 4 MiB at a time (MADV_POPULATE_WRITE) measured 0.97x
// and 1.17x against faulting on demand, so the slabs fault on demand. Slab
// size matters little once slabs are mapped: nothing is touched before use.
void* map_slab(std::size_t bytes) {
    if (bytes < mapped_from) return ::operator new(bytes);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    advise_huge_pages(memory, bytes);
    return memory;
}

namespace {

// Gives `advice` for the whole pages of `page` bytes inside [memory, memory + bytes).
[[maybe_unused]] void advise_whole_pages(void* memory, std::size_t bytes, std::uintptr_t page, int advice) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t from = (start + page - 1) & ~(page - 1);
    const std::uintptr_t to = (start + bytes) & ~(page - 1);
    if (to > from) (void)madvise(static_cast<char*>(memory) + (from - start), to - from, advice);
}

}  // namespace

void advise_huge_pages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    advise_whole_pages(memory, bytes, std::uintptr_t{2} << 20U, MADV_HUGEPAGE);
#endif
}

void populate_for_writing([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    advise_whole_pages(memory, bytes, std::uintptr_t{4} << 10U, MADV_POPULATE_WRITE);
#endif
}

void unmap_slab(void* memory, std::size_t bytes) noexcept {
    if (bytes < mapped_from) {
        ::operator delete(memory);
    } else {
        munmap(memory, bytes);
    }
}

}  // namespace acmatch::detail
