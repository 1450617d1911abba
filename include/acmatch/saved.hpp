// Saving an automaton as bytes and loading it back, in this machine's byte
// order: a large dictionary is built once, and loaded in the time its
// bytes take to check.
//
// save_bytes writes an automaton as a byte string:
//
//   offset  size  field
//        0     8  "acmatch" and a zero byte
//        8     4  format version (1; 2 for an automaton over a-z with
//                 flags; 3 for one whose patterns hold other bytes)
//       12     4  0x01020304, in the byte order of the machine that saved it
//       16     8  number of states S
//       24     8  number of output records R
//       32     8  number of ids I (the number of patterns)
//       40     8  checksum of the counts and of everything after offset 48
//      (48     8  versions 2 and 3: flags, bit 0 = ASCII case folding,
//                 bit 1 (version 3) = no byte is left outside the
//                 patterns' classes, bit 2 = whole words, bit 3 =
//                 leftmost-longest; the arrays then start at 56
//       56   256  version 3 only: the class map, by byte its class; the
//                 bytes no pattern holds are in the highest class (none
//                 with bit 1), every class below it holds a byte; the
//                 arrays start at 312)
//       48   16S  states: letters (a bitmap of classes; past 31 classes
//                 the number of children in bits 0-8 and the classes
//                 of the first two in bits 9-16 and 17-24), first child,
//                 failure state, output record
//            12R  output records: first id, one past the last id, next record
//             4I  pattern ids, grouped by the state they end at
//            (1S  past 31 classes: by state, the class on the edge into
//                 it; ascending among siblings, 0 for the root)
//
// all in the saving machine's byte order. load_bytes reads one back and
// checks, before the walks use it, the header, the length against the
// counts, the checksum, and that the states form a breadth-first tree whose
// failure states are shallower, whose records and ids are in range, whose
// output chains end, and whose ids are each pattern's exactly once; anything
// else throws std::invalid_argument naming what is wrong. The table, the
// prefilter and the depths are made again on loading, from `options`;
// `options` may also ask for whole words or leftmost-longest on top of
// what was saved.
#pragma once

#include <acmatch/options.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <acmatch/automaton.hpp>

namespace acmatch {

// The byte string described above, and its size.
std::string save_bytes(const automaton& a);
std::size_t saved_size(const automaton& a);
// The same into `out`, which must hold exactly saved_size(a) bytes.
void save_bytes(const automaton& a, std::span<char> out);

// The automaton save_bytes saved; throws std::invalid_argument when
// `bytes` is not one. The arrays are copied once, then checked.
automaton load_bytes(std::string_view bytes, const build_options& options = {});

// The same without the copy: the automaton reads its arrays where they lie
// in `bytes`, which must not change while it lives, and holds `keep` (the
// owner of the bytes) as long. Bytes not aligned for the arrays (or a null
// `keep`) are copied after all.
automaton load_bytes_in_place(std::string_view bytes, std::shared_ptr<const void> keep,
                              const build_options& options = {});

}  // namespace acmatch
