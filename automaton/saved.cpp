/*
 * Turns a compact automaton into one string of bytes and back. Saving writes a 48-byte header,
 * then the states, output records and ids as they lie in memory, and seals the result with a
 * checksum. Loading goes through a reader that first checks the header, the exact length and the
 * checksum, then copies the arrays, then checks that they form a proper automaton, and only then
 * lets it finish its setup. Each step relies on the ones before it, and a check that fails throws
 * std::invalid_argument.
 */
#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "direct.hpp"

namespace {

constexpr char magic[8] = {'a', 'c', 'm', 'a', 't', 'c', 'h', '\0'};
constexpr uint32_t format_version = 1;
constexpr uint32_t byte_order_mark = 0x01020304;
// Offsets: magic 0, version 8, byte order mark 12, counts of states 16, records 24 and ids 32,
// checksum 40. The reader and reseal_bytes use these numbers directly, so a change of layout must
// change them too.
constexpr std::size_t header_bytes = 48;
constexpr std::size_t state_bytes = 16;
constexpr std::size_t record_bytes = 12;
constexpr std::size_t id_bytes = 4;

// A 64-bit checksum over 8-byte words: every step is one-to-one in the sum
// so far, so a change to any single word always changes the result.
class checksum {
public:
    // Multiplying by an odd constant can be undone modulo 2^64, as can xor and rotation, which is
    // what makes the step one-to-one.
    void add(uint64_t word) { sum_ = std::rotl((sum_ ^ word) * 0x9e3779b97f4a7c15ULL, 31); }
    void add(std::string_view bytes) {
        std::size_t at = 0;
        for (; at + 8 <= bytes.size(); at += 8) add(load<uint64_t>(bytes.data() + at));
        // The last word starts as the length, and the 0 to 7 bytes left over are laid over its
        // first bytes. For 12 bytes the loop takes 8 and this word holds the other 4 beside what
        // remains of the length; for 16 it is the length alone.
        uint64_t last = bytes.size();
        std::memcpy(&last, bytes.data() + at, bytes.size() - at);
        add(last);
    }
    uint64_t value() const { return sum_; }

    // Goes through memcpy because the bytes may start at any address, while a plain read through a
    // cast pointer would need an aligned one.
    template <class value_type>
    static value_type load(const char* at) {
        value_type v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }

private:
    uint64_t sum_ = 0x61636d6174636801ULL;
};

// Covers the counts and the body. The magic, version and byte order mark stay outside the sum,
// since read_header compares each with a constant.
uint64_t sum_of(uint64_t states, uint64_t records, uint64_t ids, std::string_view body) {
    checksum sum;
    sum.add(states);
    sum.add(records);
    sum.add(ids);
    sum.add(body);
    return sum.value();
}

template <class value_type>
void append(std::string& out, const value_type& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class array>
void append_array(std::string& out, const array& v) {
    out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(typename array::value_type));
}

// Fills `v` with the next `n` elements at `at`, touching its memory once.
template <class array>
void read_array(array& v, const char*& at, std::size_t n) {
    // Reserving and pushing avoids the zero fill that a resize would do first. `at` is taken by
    // reference, so it ends where the next array begins.
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i, at += sizeof(typename array::value_type)) {
        v.push_back(checksum::load<typename array::value_type>(at));
    }
}

[[noreturn]] void reject(const std::string& what) { throw std::invalid_argument("saved automaton " + what); }

}  // namespace

std::string save_bytes(const compact_automaton& a) {
    // The arrays are written as raw memory, so the struct sizes are part of the format: if either
    // changes, this stops the build.
    static_assert(sizeof(compact_automaton::state) == state_bytes);
    static_assert(sizeof(compact_automaton::output_record) == record_bytes);
    std::string out(magic, sizeof magic);
    append(out, format_version);
    append(out, byte_order_mark);
    append(out, uint64_t{a.states_.size()});
    append(out, uint64_t{a.outputs_.size()});
    append(out, uint64_t{a.ids_.size()});
    append(out, uint64_t{0});  // the checksum, below
    out.reserve(header_bytes + a.states_.size() * state_bytes + a.outputs_.size() * record_bytes +
                a.ids_.size() * id_bytes);
    append_array(out, a.states_);
    append_array(out, a.outputs_);
    append_array(out, a.ids_);
    // Needs the counts and the body in place, as it reads both back from `out`.
    reseal_bytes(out);
    return out;
}

// Recomputes the checksum from the counts and body as they stand and stores it at offset 40,
// checking nothing else. Bytes too short to hold a header are left unchanged.
void reseal_bytes(std::string& bytes) {
    if (bytes.size() < header_bytes) return;
    const std::string_view all(bytes);
    const uint64_t sum = sum_of(checksum::load<uint64_t>(all.data() + 16), checksum::load<uint64_t>(all.data() + 24),
                                checksum::load<uint64_t>(all.data() + 32), all.substr(header_bytes));
    std::memcpy(bytes.data() + 40, &sum, sizeof sum);
}

// Reads a saved automaton and checks it whole before it is used.
class saved_reader {
public:
    // Keeps a view, not a copy, so the bytes must outlive the reader.
    explicit saved_reader(std::string_view bytes) : bytes_(bytes) {}

    compact_automaton read(const walk_options& options);

private:
    using state = compact_automaton::state;
    static constexpr uint32_t none = compact_automaton::none;
    static constexpr uint32_t ends_pattern = compact_automaton::ends_pattern;

    void read_header();
    void check_tree() const;
    void check_records() const;
    void check_ids() const;

    std::string_view bytes_;
    uint64_t states_ = 0, records_ = 0, ids_ = 0;  // the counts in the header
    compact_automaton a_;
};

compact_automaton load_bytes(std::string_view bytes, const walk_options& options) {
    return saved_reader(bytes).read(options);
}

// Runs once per reader, since the result is moved out at the end. The header comes first because
// its counts say how much to copy; check_tree, check_records and check_ids then look at the copied
// arrays, and finish() sees them only after all three have passed. An automaton with no states
// skips finish().
compact_automaton saved_reader::read(const walk_options& options) {
    read_header();
    const char* at = bytes_.data() + header_bytes;
    read_array(a_.states_, at, states_);
    read_array(a_.outputs_, at, records_);
    read_array(a_.ids_, at, ids_);
    check_tree();
    check_records();
    check_ids();
    if (!a_.states_.empty()) a_.finish(table_fits(a_.states_.size()), options);
    // A member is not moved from implicitly on return, so without std::move this would ask for a
    // copy.
    return std::move(a_);
}

void saved_reader::read_header() {
    if (bytes_.size() < header_bytes) {
        reject("is " + std::to_string(bytes_.size()) + " bytes long; its header alone takes 48");
    }
    if (std::memcmp(bytes_.data(), magic, sizeof magic) != 0) {
        reject("does not start with \"acmatch\" and a zero byte: it is not one");
    }
    // Tested before the version, because under another byte order the version number itself would
    // read wrongly.
    const auto order = checksum::load<uint32_t>(bytes_.data() + 12);
    if (order != byte_order_mark) reject("was saved with another byte order; load it where it was saved");
    if (const auto version = checksum::load<uint32_t>(bytes_.data() + 8); version != format_version) {
        reject("has format version " + std::to_string(version) + "; this build reads version 1");
    }
    states_ = checksum::load<uint64_t>(bytes_.data() + 16);
    records_ = checksum::load<uint64_t>(bytes_.data() + 24);
    ids_ = checksum::load<uint64_t>(bytes_.data() + 32);
    const bool empty = states_ == 0 && records_ == 0 && ids_ == 0;
    // All three counts zero is the empty automaton. Otherwise there is at least a root, and `none`
    // must stay free as a marker. Each record belongs to one state and holds at least one id, so
    // records can outnumber neither; ids are int32_t, hence the last limit.
    if (!empty && (states_ == 0 || states_ >= none || records_ > states_ || records_ > ids_ ||
                   ids_ > static_cast<uint64_t>(INT32_MAX))) {
        reject("has counts that no automaton has: " + std::to_string(states_) + " states, " +
               std::to_string(records_) + " output records, " + std::to_string(ids_) + " ids");
    }
    // The counts are below 2^32, so this cannot overflow.
    const uint64_t expected = header_bytes + states_ * state_bytes + records_ * record_bytes + ids_ * id_bytes;
    // With 3 states, 1 record and 1 id the length must be 48 + 48 + 12 + 4 = 112. This equality
    // keeps read_array inside the bytes, and keeps what it reserves in proportion to the input.
    if (bytes_.size() != expected) {
        reject("is " + std::to_string(bytes_.size()) + " bytes long, but its counts need " +
               std::to_string(expected));
    }
    const auto sum = checksum::load<uint64_t>(bytes_.data() + 40);
    if (sum != sum_of(states_, records_, ids_, bytes_.substr(header_bytes))) {
        reject("does not match its checksum: it is damaged");
    }
}

// The states must form a tree numbered breadth first: each state's children
// come next after those of the states before it, after the state itself,
// and its failure state lies on a shallower level. Then every walk stays in
// range and every failure chain ends at the root.
void saved_reader::check_tree() const {
    const auto& states = a_.states_;
    if (states.empty()) return;
    constexpr uint32_t letter_bits = (1U << 26U) - 1;
    // `numbered` counts the states accounted for so far, starting with the root, so it is also the
    // number the next child must have.
    std::size_t numbered = 1;
    // The level of `s` is [level_begin, level_end). If the root has two children, `numbered`
    // becomes 3, and at s = 1 the level becomes [1, 3); at s = 3 the next one begins.
    std::size_t level_begin = 0, level_end = 1;
    for (std::size_t s = 0; s < states.size(); ++s) {
        const state& st = states[s];
        if (s == level_end) {
            level_begin = level_end;
            level_end = numbered;
        }
        if (s >= numbered) reject("state " + std::to_string(s) + " is no state's child");
        if ((st.letters & ~(letter_bits | ends_pattern)) != 0) {
            reject("state " + std::to_string(s) + " has letter bits outside a-z");
        }
        // Holds for a state without children too: its first_child must still equal `numbered`.
        if (st.first_child != numbered) {
            reject("state " + std::to_string(s) + " has first child " + std::to_string(st.first_child) +
                   " where " + std::to_string(numbered) + " comes next");
        }
        numbered += a_.children(s);
        if (numbered > states.size()) reject("state " + std::to_string(s) + " has children past the last state");
        // The root fails to itself. Any other state must fail to a number below its own level, so
        // a state on level [1, 3) can fail only to 0.
        if (s == 0 ? st.fail != 0 : st.fail >= level_begin) {
            reject("state " + std::to_string(s) + " has failure state " + std::to_string(st.fail) +
                   ", which is not shallower");
        }
    }
    if (numbered != states.size()) reject("has states that are no state's child");
}

// A state that ends patterns owns the next record; any other state's chain
// starts at a record or nowhere. Each record's ids follow the last record's,
// ascending, and its chain goes on to an earlier record, so it ends.
void saved_reader::check_records() const {
    uint32_t owned = 0;
    for (std::size_t s = 0; s < a_.states_.size(); ++s) {
        const state& st = a_.states_[s];
        const bool ends = (st.letters & ends_pattern) != 0;
        // `owned` advances only at states that end a pattern, so records are numbered in state
        // order. Other states may share a record but must name an existing one.
        if (ends ? st.output != owned++ : st.output != none && st.output >= records_) {
            reject("state " + std::to_string(s) + " has output record " + std::to_string(st.output) +
                   ", which is out of place");
        }
    }
    if (owned != records_) reject("has " + std::to_string(records_) + " output records for " + std::to_string(owned) + " states");
    uint32_t next_id = 0;
    for (std::size_t r = 0; r < a_.outputs_.size(); ++r) {
        const auto& record = a_.outputs_[r];
        // The id ranges must join without gaps: if record 0 holds [0, 2), record 1 begins at 2.
        // ids_end is checked against ids_ here, before the loop below uses it as an index bound.
        if (record.ids_begin != next_id || record.ids_end <= record.ids_begin || record.ids_end > ids_ ||
            (record.next != none && record.next >= r)) {
            reject("output record " + std::to_string(r) + " has ids or a next record out of place");
        }
        next_id = record.ids_end;
        for (uint32_t i = record.ids_begin + 1; i < record.ids_end; ++i) {
            if (a_.ids_[i] <= a_.ids_[i - 1]) reject("output record " + std::to_string(r) + " has ids out of order");
        }
    }
    if (next_id != ids_) reject("has ids that no output record holds");
}

// Each id from 0 to I - 1 exactly once.
void saved_reader::check_ids() const {
    // There are exactly ids_ entries, so if all are in range and none repeats, none is missing
    // either.
    std::vector<bool> seen(ids_);
    for (std::size_t i = 0; i < a_.ids_.size(); ++i) {
        const int32_t id = a_.ids_[i];
        // The sign is tested first, as the casts after it would turn a negative id into a huge
        // index.
        if (id < 0 || static_cast<uint64_t>(id) >= ids_ || seen[static_cast<std::size_t>(id)]) {
            reject("has id " + std::to_string(id) + " at " + std::to_string(i) + ", out of range or repeated");
        }
        seen[static_cast<std::size_t>(id)] = true;
    }
}
