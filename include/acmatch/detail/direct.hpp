// The compact automaton without the trie: built straight from the patterns,
// and saved to and loaded from a flat byte string.
//
// build_direct gives the automaton that compact_automaton(t) gives after
// inserting the same patterns into a trie `t` and calling create_automaton:
// the same states in the same order, the same failure states, output
// records and ids, so every walk reports the same occurrences in the same
// order. It never makes a trie node: its memory is the 16-byte states, the
// output records and ids, and 16 bytes per pattern while it builds.
//
// save_bytes and load_bytes read and write the format saved.hpp describes.
#pragma once

#include <acmatch/options.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <acmatch/detail/compact.hpp>

namespace acmatch::detail {

// The automaton of `patterns`, with ids 0, 1, 2, ... in their order, and the
// table and prefilter choose_walk gives for texts not known yet. A pattern
// holding a byte outside a-z throws pattern_error ("pattern 3 has byte 'Q'
// at offset 2; ..."), one of 2^31 bytes or more, or a set needing 2^32 - 1
// states or more, throws std::length_error; both before anything is built.
compact_automaton build_direct(std::span<const std::string_view> patterns, const build_options& options = {});

// The same for any range of string-like patterns (std::string, const char*,
// std::string_view, ...), seen as views for the build.
template <std::ranges::input_range patterns_range>
    requires std::convertible_to<std::ranges::range_reference_t<patterns_range>, std::string_view> &&
             (!std::convertible_to<patterns_range, std::span<const std::string_view>>)
compact_automaton build_direct(patterns_range&& patterns, const build_options& options = {}) {
    std::vector<std::string_view> views;
    if constexpr (std::ranges::sized_range<patterns_range>) views.reserve(std::ranges::size(patterns));
    for (auto&& p : patterns) views.emplace_back(p);
    return build_direct(std::span<const std::string_view>(views), options);
}

// The byte string described above, and its size.
std::string save_bytes(const compact_automaton& a);
std::size_t saved_size(const compact_automaton& a);
// The same into `out`, which must hold exactly saved_size(a) bytes.
void save_bytes(const compact_automaton& a, std::span<char> out);

// The automaton save_bytes saved, with a completed table when it is small
// enough; throws std::invalid_argument when `bytes` is not one. The arrays
// are copied once, then checked.
compact_automaton load_bytes(std::string_view bytes, const build_options& options = {});

// The same without the copy: the automaton reads its arrays where they lie
// in `bytes`, which must not change while it lives, and holds `keep` (the
// owner of the bytes) as long. Bytes not aligned for the arrays (or a null
// `keep`) are copied after all.
compact_automaton load_bytes_in_place(std::string_view bytes, std::shared_ptr<const void> keep,
                                      const build_options& options = {});

}  // namespace acmatch::detail
