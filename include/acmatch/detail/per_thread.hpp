// Each thread's own object of a kind, kept from one use to the next (the
// walks' buffers): per_thread<T, tag>() is this thread's T, made on its
// first use and destroyed when the thread ends.
//
// Why not a plain `thread_local T` of a type with a destructor: glibc
// registers such a destructor when the thread first touches the object,
// and when that registration is short of memory it aborts the process
// ("failed to register TLS destructor") instead of throwing. Here the
// object is made with new (std::bad_alloc when memory is short, which the
// walk reports like any other), and a pthread key, made once, destroys it
// at the thread's end: setting a key of the first 32 needs no memory.
// `tag` tells apart two uses of one type (two buffers of bytes).
#pragma once

#include <pthread.h>

#include <memory>
#include <new>

namespace acmatch::detail {

// The objects the walks keep a thread, one tag each (every instantiation
// of a walk shares its thread's one).
struct counters_tag;       // pattern_tally's counters
struct later_tag;          // the interleaved walk's later lanes
struct folded_tag;         // walk_window's folded window
struct stream_buffer_tag;  // walk_stream's buffer
struct ring_tag;           // leftmost-longest's ring of starts
struct file_buffer_tag;    // read_file_bytes's buffer
struct line_buffer_tag;    // walk_lines's window
struct window_finds_tag;   // walk_line_windows's lines and occurrences found

template <class T, class tag>
T& per_thread() {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        if (::pthread_key_create(&k, [](void* p) { delete static_cast<T*>(p); }) != 0) throw std::bad_alloc();
        return k;
    }();
    thread_local T* mine = nullptr;  // no destructor of its own to register
    if (mine == nullptr) [[unlikely]] {
        auto fresh = std::make_unique<T>();
        if (::pthread_setspecific(key, fresh.get()) != 0) throw std::bad_alloc();
        mine = fresh.release();
    }
    return *mine;
}

}  // namespace acmatch::detail
