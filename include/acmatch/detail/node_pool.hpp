// Storage for the nodes of one trie: nodes are carved one at a time, in
// order, out of large slabs mapped from the system, so a node costs exactly
// its own size, allocating is a pointer bump, neighbours in creation order
// sit side by side, and release is a linear sweep with no tree walk.
//
// Invariants: every slab holds `used` constructed objects followed by free
// room; slabs are chained newest first; objects are destroyed only by
// release(), in one sweep, and the pool must outlive every pointer into it.
//
// For comparison the benchmarks can make a pool give every object its own
// operator new instead (node_storage::one_by_one): each block then carries
// a link to the block made before it.
#pragma once

#include <acmatch/options.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace acmatch::detail {

// Large slabs come from mmap (asking for huge pages, which keeps page faults
// few for big tries); small ones from operator new.
void* map_slab(std::size_t bytes);  // throws std::bad_alloc
void unmap_slab(void* memory, std::size_t bytes) noexcept;

// Asks the system to back the whole 2 MiB pages inside [memory, memory +
// bytes) with huge pages: far fewer page faults when a large buffer fills.
void advise_huge_pages(void* memory, std::size_t bytes) noexcept;

// Has the system fill in the whole pages inside [memory, memory + bytes) at
// once, ready to be written: one call instead of a page fault per page,
// which costs much more on virtual machines. Does nothing where it cannot.
void populate_for_writing(void* memory, std::size_t bytes) noexcept;

// An allocator for big arrays (the compact automaton's): blocks of 1 MiB
// and more are mapped and advised to use huge pages, as slabs are.
template <class element>
struct huge_page_allocator {
    using value_type = element;
    huge_page_allocator() = default;
    template <class other>
    huge_page_allocator(const huge_page_allocator<other>& /*unused*/) noexcept {}  // NOLINT(google-explicit-constructor)
    element* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(element)) throw std::bad_alloc();
        return static_cast<element*>(map_slab(n * sizeof(element)));
    }
    void deallocate(element* p, std::size_t n) noexcept { unmap_slab(p, n * sizeof(element)); }
    friend bool operator==(const huge_page_allocator& /*unused*/, const huge_page_allocator& /*unused*/) {
        return true;
    }
};

// Where a pool puts its objects: in shared slabs (the default), or each in
// its own block from operator new (a baseline the benchmarks set through
// the testing library).
enum class node_storage : uint8_t { pooled, one_by_one };

// The storage of pools created from now on.
node_storage current_node_storage() noexcept;

template <class object>
class object_pool {
public:
    object_pool() = default;
    ~object_pool() { release(); }
    object_pool(const object_pool&) = delete;
    object_pool& operator=(const object_pool&) = delete;
    object_pool(object_pool&& other) noexcept { take(other); }
    object_pool& operator=(object_pool&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    // A new value-initialised object; throws std::bad_alloc.
    object* make() {
        if (storage_ == node_storage::one_by_one) return make_alone();
        if (newest_ == nullptr || newest_->used == newest_->capacity) grow();
        object* o = new (newest_->objects() + newest_->used) object{};
        ++newest_->used;
        return o;
    }

    // Objects made so far.
    std::size_t size() const {
        if (storage_ == node_storage::one_by_one) return alone_count_;
        return newest_ == nullptr ? 0 : newest_->first + newest_->used;
    }

    // Destroys every object and returns the slabs to the system.
    void release() noexcept {
        while (newest_alone_ != nullptr) {
            object* const o = newest_alone_;
            newest_alone_ = trailer_of(o)->previous;
            o->~object();
            ::operator delete(o);
        }
        alone_count_ = 0;
        while (newest_ != nullptr) {
            slab* const s = newest_;
            newest_ = s->older;
            for (std::size_t i = 0; i < s->used; ++i) s->objects()[i].~object();
            unmap_slab(s, bytes_for(s->capacity));
        }
    }

private:
    struct slab {
        slab* older;           // the slab filled before this one
        std::size_t capacity;  // objects this slab holds
        std::size_t used;      // objects constructed so far
        std::size_t first;     // objects made before this slab's first
        object* objects() { return reinterpret_cast<object*>(reinterpret_cast<char*>(this) + header); }
        const object* objects() const {
            return reinterpret_cast<const object*>(reinterpret_cast<const char*>(this) + header);
        }
    };
    static constexpr std::size_t header = (sizeof(slab) + alignof(object) - 1) / alignof(object) * alignof(object);
    static constexpr std::size_t first_capacity = 64;
    static constexpr std::size_t max_capacity = (std::size_t{32} << 20U) / sizeof(object);

    // What follows an object made one_by_one, in the same block.
    struct trailer {
        object* previous;  // the object made before this one, or null
    };
    static_assert(sizeof(object) % alignof(trailer) == 0);
    static trailer* trailer_of(const object* o) {
        return reinterpret_cast<trailer*>(reinterpret_cast<char*>(const_cast<object*>(o)) + sizeof(object));
    }

    object* make_alone() {
        void* block = ::operator new(sizeof(object) + sizeof(trailer));
        object* o = new (block) object{};
        new (trailer_of(o)) trailer{newest_alone_};
        newest_alone_ = o;
        ++alone_count_;
        return o;
    }

    void take(object_pool& other) noexcept {
        newest_ = std::exchange(other.newest_, nullptr);
        storage_ = other.storage_;
        newest_alone_ = std::exchange(other.newest_alone_, nullptr);
        alone_count_ = std::exchange(other.alone_count_, 0);
    }

    static std::size_t bytes_for(std::size_t capacity) { return header + capacity * sizeof(object); }

    // Adds a slab twice the size of the last, up to about 32 MiB.
    void grow() {
        const std::size_t capacity =
            newest_ == nullptr ? first_capacity : std::min(newest_->capacity * 2, max_capacity);
        void* memory = map_slab(bytes_for(capacity));
        newest_ = new (memory) slab{newest_, capacity, 0, size()};
    }

    slab* newest_ = nullptr;             // slab being filled; null before the first object
    node_storage storage_ = current_node_storage();  // fixed when the pool is made
    object* newest_alone_ = nullptr;                 // one_by_one: the last object made
    std::size_t alone_count_ = 0;                    // one_by_one: objects made
};

}  // namespace acmatch::detail
