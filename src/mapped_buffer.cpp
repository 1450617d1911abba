#include <acmatch/detail/mapped_buffer.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <acmatch/detail/node_pool.hpp>

namespace acmatch::detail {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20U;

}  // namespace

void mapped_buffer::append(const void* from, std::size_t n) {
    if (n == 0) return;
    std::memcpy(room_for(n), from, n);
    size_ += n;
}

// Doubles, in whole huge pages. Huge pages: 10 words over 100 MB through a
// pipe took 0.20 s with them and 0.51 s without (medians of 5 alternating
// runs), the faults on fresh 4 KiB pages being most of the difference.
void mapped_buffer::grow(std::size_t needed) {
    std::size_t capacity = std::max({needed, capacity_ * 2, huge_page});
    if (capacity > SIZE_MAX - huge_page) throw std::bad_alloc();
    capacity = (capacity + huge_page - 1) / huge_page * huge_page;
    void* const grown = data_ == nullptr
                            ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                            : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (huge_pages_) advise_huge_pages(grown, capacity);
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void mapped_buffer::trim() {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t used = (size_ + page - 1) / page * page;
    if (used == 0 || used >= capacity_) return;
    if (::mremap(data_, capacity_, used, 0) != MAP_FAILED) capacity_ = used;  // shrinks in place
}

void mapped_buffer::unmap(region r) noexcept {
    if (r.data != nullptr) ::munmap(r.data, r.bytes);
}

}  // namespace acmatch::detail
