// The class behind acmatch.Automaton: the compact automaton, built from
// the patterns or loaded in place from saved bytes, and its walks over a
// text, a range, a file, a column of texts and a batch of Dask's blocks,
// each with the GIL released. The walks are defined in automaton_texts.cpp
// and automaton_files.cpp, which compile beside module.cpp's bindings.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/pattern_counts.hpp>
#include <acmatch/detail/sources.hpp>
#include <acmatch/detail/walk.hpp>
#include "arguments.hpp"
#include "files.hpp"
#include "results.hpp"
#include "texts.hpp"


namespace acmatch::python {

namespace py = pybind11;
using acmatch::build_options;
using acmatch::trie;
using acmatch::detail::build_direct;
using acmatch::detail::compact_automaton;
using acmatch::detail::load_bytes_in_place;
using acmatch::detail::save_bytes;
using acmatch::detail::saved_size;
using acmatch::detail::text_source;

// The addresses of the automata alive. An Automaton made by __new__ alone
// (or by a pickle that never set its state) has memory pybind11 never
// constructed: its address is not among them, and its methods refuse it.
class live_automata {
public:
    static void add(const void* a) {
        const std::lock_guard<std::mutex> hold(lock());
        addresses().insert(a);
    }
    static void remove(const void* a) {
        const std::lock_guard<std::mutex> hold(lock());
        addresses().erase(a);
    }
    static bool contains(const void* a) {
        const std::lock_guard<std::mutex> hold(lock());
        return addresses().count(a) > 0;
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::unordered_set<const void*>& addresses() {
        static std::unordered_set<const void*> alive;
        return alive;
    }
};

// The GIL let go for a walk of `bytes` of text in memory, where that pays:
// letting it go and taking it back costs microseconds, and threads calling
// for short texts then spend their time handing it to each other (5 threads
// calling find_all on 64 bytes: 28.6 us a call, against 4.6 us on one).
class unlocked_for {
public:
    static constexpr std::size_t min_bytes = std::size_t{16} << 10U;
    explicit unlocked_for(uint64_t bytes) {
        if (bytes >= min_bytes) unlocked_.emplace();
    }

private:
    std::optional<py::gil_scoped_release> unlocked_;
};

class automaton {
public:
    automaton(const py::iterable& patterns, bool ascii_case_insensitive, bool whole_words, const py::handle& kind,
              bool ignore_case) {
        const build_options options{.ascii_case_insensitive = ascii_case_insensitive,
                                    .unicode_case_insensitive = ignore_case,
                                    .whole_words = whole_words,
                                    .kind = kind_named(kind)};
        const pattern_list list(patterns);
        {
            const py::gil_scoped_release unlocked;
            copy_ = std::make_unique<compact_automaton>(build_direct(list.views(), options));
        }
        patterns_ = list.given();
        given_ = true;
        live_automata::add(this);
    }
    automaton(automaton&& other) noexcept
        : copy_(std::move(other.copy_)), patterns_(std::move(other.patterns_)), given_(other.given_),
          pattern_bytes_(std::move(other.pattern_bytes_)) {
        live_automata::add(this);
    }
    automaton& operator=(automaton&&) = delete;
    automaton(const automaton&) = delete;
    automaton& operator=(const automaton&) = delete;
    ~automaton() { live_automata::remove(this); }

    // The automaton saved in `data`, read in place: bytes cannot change.
    static automaton from_bytes(const py::bytes& data) {
        const std::string_view bytes(PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
        return automaton(load_bytes_in_place(bytes, hold(data)));
    }

    // What pickling keeps: the saved bytes and the patterns as given (an
    // automaton loaded from bytes alone has only its own spelling of them,
    // which from_bytes gives again: the bytes alone are kept).
    py::object state() const {
        if (!given_) return to_bytes();
        return py::make_tuple(to_bytes(), patterns_);
    }

    // The automaton pickled as state() keeps it (or as bytes alone). The
    // patterns must be str or bytes of the lengths the automaton's are
    // (folded by Unicode, when it folds so).
    static automaton from_state(const py::object& state) {
        if (PyBytes_Check(state.ptr()) != 0) return from_bytes(py::reinterpret_borrow<py::bytes>(state));
        if (!py::isinstance<py::tuple>(state) || py::len(state) != 2 || !py::isinstance<py::bytes>(state[py::int_(0)]) ||
            !py::isinstance<py::tuple>(state[py::int_(1)])) {
            throw py::value_error("an Automaton's pickled state is its saved bytes, or they and a tuple of its patterns");
        }
        automaton a = from_bytes(state[py::int_(0)]);
        const auto patterns = py::reinterpret_borrow<py::tuple>(state[py::int_(1)]);
        const std::vector<uint32_t>& lengths = a.copy_->pattern_lengths();
        bool fits = patterns.size() == lengths.size();
        for (std::size_t i = 0; fits && i < patterns.size(); ++i) {
            const pattern_list one(py::make_tuple(patterns[i]));
            const std::string_view p = one.views()[0];
            fits = (a.copy_->unicode_case_insensitive() ? acmatch::detail::unicode_fold(p).size() : p.size()) == lengths[i];
        }
        if (!fits) throw py::value_error("the pickled patterns do not fit the pickled automaton");
        a.patterns_ = patterns;
        a.given_ = true;
        return a;
    }

    // The patterns as given (a tuple), or those an automaton loaded from
    // bytes spells (bytes: in lower case when folding case).
    py::tuple patterns() const {
        if (!patterns_) {
            py::tuple spelled(copy_->pattern_count());
            const std::vector<std::string> bytes = copy_->pattern_bytes();
            for (std::size_t i = 0; i < bytes.size(); ++i) spelled[i] = py::bytes(bytes[i]);
            patterns_ = spelled;
        }
        return patterns_;
    }

    // The tails of the Dask command line's lines (" ID\n", or with
    // `with_patterns` ":PATTERN\n", the pattern as given), made once, with
    // the GIL held.
    const acmatch::detail::line_tails& line_tails_for(bool with_patterns) const {
        std::optional<acmatch::detail::line_tails>& tails = tails_[with_patterns ? 1 : 0];
        if (!tails) {
            tails.emplace(pattern_bytes(),
                          with_patterns ? acmatch::detail::line_form::patterns : acmatch::detail::line_form::ids);
        }
        return *tails;
    }

    // Each pattern's bytes, as patterns() gives them, for lines; made once.
    const std::vector<std::string>& pattern_bytes() const {
        if (!pattern_bytes_) {
            const pattern_list list(patterns());
            pattern_bytes_.emplace(list.views().begin(), list.views().end());
        }
        return *pattern_bytes_;
    }

    py::bytes to_bytes() const {
        const std::size_t size = saved_size(*copy_);
        auto out = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
        if (!out) throw py::error_already_set();
        // Fresh memory: huge pages fault far fewer times as it fills.
        acmatch::detail::advise_huge_pages(PyBytes_AS_STRING(out.ptr()), size);
        save_bytes(*copy_, {PyBytes_AS_STRING(out.ptr()), size});
        return out;
    }

    std::size_t size() const { return copy_->pattern_count(); }
    const compact_automaton& compact() const { return *copy_; }
    std::size_t max_depth() const { return copy_->max_depth(); }
    // Folding by Unicode also folds ASCII, but that is not what this asks.
    bool ascii_case_insensitive() const { return copy_->ascii_case_insensitive() && !copy_->unicode_case_insensitive(); }
    bool ignore_case() const { return copy_->unicode_case_insensitive(); }
    bool whole_words() const { return copy_->whole_words(); }
    const char* match_kind() const { return copy_->leftmost_longest() ? "leftmost_longest" : "overlapping"; }
    bool ranges_stand_alone() const { return acmatch::detail::ranges_stand_alone(*copy_); }
    // int32, as ids are: lengths[ids] adds to int64 starts without a cast.
    py::array_t<int32_t> pattern_lengths() const {
        const std::vector<uint32_t>& lengths = copy_->pattern_lengths();
        py::array_t<int32_t> out(static_cast<py::ssize_t>(lengths.size()));
        int32_t* const at = out.mutable_data();
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            if (lengths[i] > INT32_MAX) {
                throw py::value_error("pattern " + std::to_string(i) + " is longer than 2^31 - 1 bytes");
            }
            at[i] = static_cast<int32_t>(lengths[i]);
        }
        return out;
    }

    py::list find_all(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads) const;

    std::size_t count(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads) const;

    // How often each pattern occurs in the text's range, as find_arrays
    // finds them: an int64 array by id.
    py::array_t<int64_t> count_per_pattern(const py::handle& text, const py::handle& start, const py::handle& end,
                                           unsigned threads) const;

    // count_per_pattern over the bytes of the open file `fd`.
    py::array_t<int64_t> count_per_pattern_in_file(int fd, const py::handle& start, const py::handle& end,
                                                   unsigned threads, bool decompress) const;

    // count_per_pattern summed over each text of `texts`, each walked on its own.
    py::array_t<int64_t> count_per_pattern_in_texts(const py::handle& texts, unsigned threads) const;

    // The occurrences as NumPy arrays: starts (int64), with `ends` ends
    // (int64), and ids (int32).
    py::tuple find_arrays(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads,
                          bool ends) const;

    // find_arrays' arrays and where a walk of the rest of the text goes on
    // from (in the text's offsets): the range's end, or for leftmost-longest
    // the last occurrence's end if that is further on (finditer).
    // With `anchor` (a str beyond ASCII): (byte, character) of a place at or
    // before start, as the last call returned it, from which characters are
    // counted; the range's end is returned as the next call's anchor.
    py::tuple find_range(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads,
                         bool ends = false, char_anchor anchor = {}) const;

    // find_arrays over the bytes of the open file `fd`, read a piece at a time.
    py::tuple find_in_file(int fd, const py::handle& start, const py::handle& end, unsigned threads, bool ends,
                           bool decompress) const;

    // find_arrays over a block planned beforehand (acmatch.dask): bytes
    // [start, end) of the file at `path`, or all of it when `end` is none,
    // on this thread; a file now shorter than `end` has shrunk.
    py::tuple find_in_block(const py::bytes& path, uint64_t start, std::optional<uint64_t> end, bool ends,
                            bool decompress) const;

    // count_per_pattern over a block planned beforehand (acmatch.dask), as
    // find_in_block reads it.
    py::array_t<int64_t> count_in_block(const py::bytes& path, uint64_t start, std::optional<uint64_t> end,
                                        bool decompress) const;

    // Every occurrence in each text of `texts` (a sequence of str or bytes,
    // each walked on its own) as NumPy arrays: rows (int64, the text's
    // index), starts (int64, offsets in the text: characters for a str
    // beyond ASCII), with `ends` ends (int64), and ids (int32); by row, then
    // as find_arrays orders one text's.
    py::tuple find_in_texts(const py::handle& texts, unsigned threads, bool ends) const;

    // "PREFIX START ID\n" (with `with_patterns`, "PREFIX START:PATTERN\n")
    // for every occurrence in each block of `blocks`
    // ((prefix, path, start, end) with end None for a file read whole), in
    // order, on this thread, with the GIL released: the lines of the Dask
    // command line, made without a Python object per line. Once the lines
    // pass `limit` bytes the walk stops at the next end offset, so that every
    // occurrence up to there is in (a file read whole is never stopped).
    // Returns (lines, the blocks finished, None or the offset where the
    // next block stopped, [(block, reason)] for those that failed, [block]
    // for those of binary files with an occurrence). With `check_binary`,
    // a binary file (detail::starts_binary) gives no lines.
    py::tuple lines_in_files(const py::sequence& blocks, std::size_t limit, bool with_patterns, bool decompress,
                             bool check_binary) const;

private:
    // The library's walk of `source` on up to `threads` threads (0: every
    // core); visit(i, walk_stretch) as it says.
    template <class visit_fn>
    void walk(const text_source& source, unsigned threads, visit_fn&& visit) const {
        if (source.fd >= 0) {
            acmatch::detail::walk_file_source(*copy_, source, visit, threads_of(threads));
        } else {
            acmatch::detail::walk(*copy_, source, visit, threads_of(threads));
        }
    }

    // Each pattern's occurrences in `source` that keep(0, start, end)
    // takes, counted by every stretch on its own (detail::pattern_tally).
    template <class keep_fn>
    std::vector<uint64_t> counted(const text_source& source, unsigned threads, keep_fn&& keep) const {
        std::vector<uint64_t> counts(copy_->pattern_count());
        std::mutex lock;
        walk(source, threads, [&](std::size_t, auto&& walk_stretch) {
            acmatch::detail::pattern_tally tally(counts.size());
            walk_stretch([&](uint64_t s, uint64_t e, int32_t id) {
                if (keep(0, s, e)) tally.add(id);
            });
            const std::lock_guard<std::mutex> hold(lock);
            tally.give([&](int32_t id, uint64_t n) { counts[static_cast<std::size_t>(id)] += n; });
        });
        return counts;
    }

    static py::array_t<int64_t> counts_array(const std::vector<uint64_t>& counts) {
        py::array_t<int64_t> out(static_cast<py::ssize_t>(counts.size()));
        int64_t* at = out.mutable_data();
        for (std::size_t i = 0; i < counts.size(); ++i) at[i] = static_cast<int64_t>(counts[i]);
        return out;
    }

    // Every occurrence of `source` into `found`: each stretch's occurrences
    // go into buffers of its own while the threads walk, then are copied
    // once, in stretch order, into the arrays handed to Python.
    void gather(const text_source& source, unsigned threads, ordered_arrays& found) const {
        const bool ends = found.ends_kept();
        walk(source, threads, [&](std::size_t i, auto&& walk_stretch) {
            found_buffers mine = found.take();
            walk_stretch([&](uint64_t start, uint64_t end, int32_t id) {
                mine.starts.push_back(static_cast<int64_t>(start));
                if (ends) mine.ends.push_back(static_cast<int64_t>(end));
                mine.ids.push_back(id);
                if (mine.ids.size() == ordered_arrays::part_occurrences) [[unlikely]] {
                    found.put(i, std::move(mine));
                    mine = found.take();
                }
            });
            found.done(i, std::move(mine));
        });
    }

    py::tuple arrays_of(const text_source& source, unsigned threads, bool ends) const {
        ordered_arrays found(*copy_, false, ends);
        {
            const py::gil_scoped_release unlocked;
            gather(source, threads, found);
        }
        return found.to_numpy();
    }

    // The occurrences as a list of (start, id) tuples. The collector is off
    // while the tuples are made (each new tuple would count towards a
    // collection that can find nothing to free), and each id's int is made
    // once and shared.
    py::list as_list(const ordered_arrays& found) const {
        const std::size_t total = found.size();
        // PyList_New, not py::list(total): a failure is then MemoryError.
        auto result = py::reinterpret_steal<py::list>(PyList_New(static_cast<Py_ssize_t>(total)));
        if (!result) throw py::error_already_set();
        // Each id's int made once, where the occurrences are many beside the
        // patterns; a few occurrences of a big dictionary make their own (a
        // table of every id would cost more than the walk of a short text).
        const bool shared_ids = total >= copy_->pattern_count() / 8;
        std::vector<py::object> ids(shared_ids ? copy_->pattern_count() : 0);
        const int collecting = PyGC_Disable();
        try {
            for (std::size_t at = 0; at < total; ++at) {
                const int32_t id = found.ids()[at];
                py::object own;
                py::object& id_object = shared_ids ? ids[static_cast<std::size_t>(id)] : own;
                if (!id_object) id_object = py::int_(id);
                PyObject* const pair = PyTuple_New(2);
                PyObject* const start_object = PyLong_FromLongLong(found.starts()[at]);
                if (pair == nullptr || start_object == nullptr) throw py::error_already_set();
                PyTuple_SET_ITEM(pair, 0, start_object);
                PyTuple_SET_ITEM(pair, 1, id_object.inc_ref().ptr());
                PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(at), pair);
            }
        } catch (...) {
            if (collecting != 0) PyGC_Enable();
            throw;
        }
        if (collecting != 0) PyGC_Enable();
        return result;
    }

    explicit automaton(compact_automaton&& a) : copy_(std::make_unique<compact_automaton>(std::move(a))) {
        live_automata::add(this);
    }

private:
    std::unique_ptr<compact_automaton> copy_;   // the automaton the walks use
    // The patterns as given, or (made on first use, with the GIL held) as
    // the automaton spells them; given_ when they are the caller's.
    mutable py::tuple patterns_ = py::reinterpret_steal<py::tuple>(py::handle());
    bool given_ = false;
    mutable std::optional<std::vector<std::string>> pattern_bytes_;
    mutable std::optional<acmatch::detail::line_tails> tails_[2];  // by with_patterns: made on first use
};

}  // namespace acmatch::python
