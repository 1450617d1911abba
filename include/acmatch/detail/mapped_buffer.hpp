// A buffer of bytes in mapped memory that grows with mremap, so growing
// never copies what it holds, advised to use huge pages, so filling it
// faults a page in per 2 MiB rather than per 4 KiB: on these virtual
// machines fresh memory is what a long result or a long text read from a
// pipe costs most. The program reads such a text into one; the Python
// module gathers its result arrays and lines in them.
//
// Invariants: size() <= capacity(); capacity() is 0 (nothing mapped) or a
// multiple of 2 MiB, or the size of a region handed in.
#pragma once

#include <cstddef>
#include <utility>

namespace acmatch::detail {

class mapped_buffer {
public:
    // Mapped memory handed in or out whole.
    struct region {
        char* data = nullptr;
        std::size_t bytes = 0;
    };

    mapped_buffer() = default;
    // Without huge pages, where a buffer grows a piece at a time far past
    // what it first held (the walk by lines' long line): there, faulting
    // in huge pages costs the kernel a compaction each (a line of 1 GiB
    // with --lines: 6.2 s in huge pages, 1.7 s in small ones).
    struct small_pages_tag {};
    explicit mapped_buffer(small_pages_tag) : huge_pages_(false) {}
    // Starts in `kept` (a region released before), which it then owns.
    explicit mapped_buffer(region kept) : data_(kept.data), capacity_(kept.bytes) {}
    ~mapped_buffer() { unmap(release()); }
    mapped_buffer(const mapped_buffer&) = delete;
    mapped_buffer& operator=(const mapped_buffer&) = delete;
    mapped_buffer(mapped_buffer&& other) noexcept { swap(other); }
    mapped_buffer& operator=(mapped_buffer&& other) noexcept {
        swap(other);
        return *this;
    }

    // Room for `n` more bytes at the end, to be written there and then
    // counted in by added(n). Throws std::bad_alloc when it cannot grow.
    char* room_for(std::size_t n) {
        if (capacity_ - size_ < n) grow(size_ + n);
        return data_ + size_;
    }
    void added(std::size_t n) { size_ += n; }
    void append(const void* from, std::size_t n);
    // Drops the bytes past `size`.
    void cut(std::size_t size) { size_ = size < size_ ? size : size_; }

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // Hands the whole mapping over, and is left empty.
    region release() {
        size_ = 0;
        return {std::exchange(data_, nullptr), std::exchange(capacity_, 0)};
    }
    // Shrinks the mapping in place to the pages the bytes held use.
    void trim();

    static void unmap(region r) noexcept;

private:
    void grow(std::size_t needed);
    void swap(mapped_buffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(huge_pages_, other.huge_pages_);
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;      // bytes held
    std::size_t capacity_ = 0;  // bytes mapped
    bool huge_pages_ = true;    // advised to use huge pages
};

}  // namespace acmatch::detail
