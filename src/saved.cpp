#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/seal.hpp>

namespace acmatch::detail {

namespace {

constexpr char magic[8] = {'a', 'c', 'm', 'a', 't', 'c', 'h', '\0'};
// Version 1: the header, then the arrays. Version 2, written only for an
// automaton over the letters that folds case: the same header, an 8-byte
// flags word (bit 0: ASCII case folding), then the arrays. Version 3, for
// an automaton over other bytes: the header, the flags, the 256-byte class
// map (by byte: its class; bytes no pattern holds in the highest class, or
// flags bit 1 when there are none, even folded), then the arrays, and for more
// than 31 classes a byte per state, its class. Version 4, written only for
// an automaton that folds case by Unicode (flags bit 4), is version 3's
// layout, the letters' class map included. The checksum covers everything
// after the header.
constexpr uint32_t plain_version = 1;
constexpr uint32_t flags_version = 2;
constexpr uint32_t classes_version = 3;
constexpr uint32_t folding_version = 4;
constexpr std::size_t class_map_bytes = 256;
constexpr uint64_t fold_case_flag = 1;
constexpr uint64_t every_byte_flag = 2;  // version 3: every byte is in a pattern's class (folded or not)
constexpr uint64_t whole_words_flag = 4;
constexpr uint64_t longest_flag = 8;     // match_kind::leftmost_longest
constexpr uint64_t unicode_fold_flag = 16;  // version 4: texts are walked through their Unicode case folding
constexpr uint32_t byte_order_mark = 0x01020304;
constexpr std::size_t header_bytes = 48;
constexpr std::size_t flags_bytes = 8;
constexpr std::size_t state_bytes = 16;
constexpr std::size_t record_bytes = 12;
constexpr std::size_t id_bytes = 4;

// A 64-bit checksum over 8-byte words, in four lanes that run side by
// side. Every step is one-to-one in its lane's sum so far, and the lanes are
// joined one-to-one in each, so a change to any single word always changes
// the result.
class checksum {
public:
    void add(uint64_t word) { lane_[0] = step(lane_[0], word); }
    void add(std::string_view bytes) {
        std::size_t at = 0;
        for (; at + 32 <= bytes.size(); at += 32) {
            for (std::size_t k = 0; k < 4; ++k) lane_[k] = step(lane_[k], load<uint64_t>(bytes.data() + at + 8 * k));
        }
        for (; at + 8 <= bytes.size(); at += 8) add(load<uint64_t>(bytes.data() + at));
        uint64_t last = bytes.size();
        std::memcpy(&last, bytes.data() + at, bytes.size() - at);
        add(last);
    }
    uint64_t value() const { return lane_[0] ^ std::rotl(lane_[1], 16) ^ std::rotl(lane_[2], 32) ^ std::rotl(lane_[3], 48); }

    template <class value_type>
    static value_type load(const char* at) {
        value_type v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }

private:
    static uint64_t step(uint64_t sum, uint64_t word) { return std::rotl((sum ^ word) * 0x9e3779b97f4a7c15ULL, 31); }

    uint64_t lane_[4] = {0x61636d6174636801ULL, 1, 2, 3};
};

uint64_t sum_of(uint64_t states, uint64_t records, uint64_t ids, std::string_view body) {
    checksum sum;
    sum.add(states);
    sum.add(records);
    sum.add(ids);
    sum.add(body);
    return sum.value();
}

// Writes `bytes` bytes from `from` at `at`, and moves `at` past them.
void put(char*& at, const void* from, std::size_t bytes) {
    if (bytes != 0) std::memcpy(at, from, bytes);
    at += bytes;
}

}  // namespace

void seal(std::span<char> bytes) {
    const std::string_view all(bytes.data(), bytes.size());
    const uint64_t sum = sum_of(checksum::load<uint64_t>(all.data() + 16), checksum::load<uint64_t>(all.data() + 24),
                                checksum::load<uint64_t>(all.data() + 32), all.substr(header_bytes));
    std::memcpy(bytes.data() + 40, &sum, sizeof sum);
}

namespace {

[[noreturn]] void reject(const std::string& what) { throw std::invalid_argument("saved automaton " + what); }

}  // namespace

namespace {

// The flags an automaton saves with, but bit 1 (see save_bytes).
uint64_t flags_of(const compact_automaton& a) {
    return (a.ascii_case_insensitive() ? fold_case_flag : 0) | (a.whole_words() ? whole_words_flag : 0) |
           (a.leftmost_longest() ? longest_flag : 0) | (a.unicode_case_insensitive() ? unicode_fold_flag : 0);
}

uint32_t version_of(bool letters, uint64_t flags) {
    if ((flags & unicode_fold_flag) != 0) return folding_version;
    return !letters ? classes_version : flags != 0 ? flags_version : plain_version;
}

// Whether the class map follows the flags.
bool has_class_map(uint32_t version) { return version == classes_version || version == folding_version; }

std::size_t extra_bytes(uint32_t version) {
    return has_class_map(version) ? flags_bytes + class_map_bytes : version == flags_version ? flags_bytes : 0;
}

}  // namespace

std::size_t saved_size(const compact_automaton& a) {
    const uint32_t version = version_of(a.letters_, flags_of(a));
    return header_bytes + extra_bytes(version) + a.states_.size() * state_bytes +
           a.outputs_.size() * record_bytes + a.ids_.size() * id_bytes + a.labels_.size();
}

void save_bytes(const compact_automaton& a, std::span<char> out) {
    static_assert(sizeof(compact_automaton::state) == state_bytes);
    static_assert(sizeof(compact_automaton::output_record) == record_bytes);
    if (out.size() != saved_size(a)) throw std::invalid_argument("save_bytes needs exactly saved_size bytes");
    const uint64_t counts[4] = {a.states_.size(), a.outputs_.size(), a.ids_.size(), 0};  // the checksum comes last
    char* at = out.data();
    const uint32_t version = version_of(a.letters_, flags_of(a));
    const bool every_byte = std::find(a.class_of_.begin(), a.class_of_.end(), a.other_) == a.class_of_.end();
    const uint64_t flags = flags_of(a) | (every_byte ? every_byte_flag : 0);
    put(at, magic, sizeof magic);
    put(at, &version, sizeof version);
    put(at, &byte_order_mark, sizeof byte_order_mark);
    put(at, counts, sizeof counts);
    if (version != plain_version) put(at, &flags, sizeof flags);
    if (has_class_map(version)) put(at, a.class_of_.data(), class_map_bytes);
    put(at, a.states_.data(), a.states_.size_bytes());
    put(at, a.outputs_.data(), a.outputs_.size_bytes());
    put(at, a.ids_.data(), a.ids_.size_bytes());
    put(at, a.labels_.data(), a.labels_.size_bytes());
    detail::seal(out);
}

std::string save_bytes(const compact_automaton& a) {
    std::string out(saved_size(a), '\0');
    save_bytes(a, out);
    return out;
}

// Reads a saved automaton where it lies and checks it whole before the
// walks may use it.

class saved_reader {
public:
    explicit saved_reader(std::string_view bytes) : bytes_(bytes) {}

    compact_automaton read(std::shared_ptr<const void> keep, const build_options& options);

private:
    using state = compact_automaton::state;
    using output_record = compact_automaton::output_record;
    static constexpr uint32_t none = compact_automaton::none;
    static constexpr uint32_t ends_pattern = compact_automaton::ends_pattern;

    void read_header();
    void check_class_map(uint32_t version) const;
    void check_states();
    void check_labels(std::size_t s) const;
    void check_records() const;
    void check_ids() const;

    std::string_view bytes_;
    uint64_t states_ = 0, records_ = 0, ids_ = 0;  // the counts in the header
    uint32_t max_depth_ = 0;                       // the depth of the last state
    std::size_t arrays_at_ = header_bytes;         // where the arrays start (after the flags, in version 2)
    bool fold_case_ = false;                       // flags bit 0
    bool every_byte_ = false;                      // flags bit 1
    bool whole_words_ = false;                     // flags bit 2
    bool longest_ = false;                         // flags bit 3
    bool unicode_fold_ = false;                    // flags bit 4 (version 4)
    bool wide_ = false;                            // more classes than a state's bitmap holds: labels follow
    bool letters_ = true;                          // the alphabet is a-z (versions 1 and 2)
    std::array<uint8_t, 256> class_of_{};          // version 3: the class map
    uint32_t classes_ = compact_automaton::letter_classes;  // the alphabet's classes
    std::vector<uint32_t> record_depth_;           // by record: the depth of the state that owns it
    compact_automaton a_;
};

compact_automaton load_bytes(std::string_view bytes, const build_options& options) {
    return load_bytes_in_place(bytes, nullptr, options);
}

compact_automaton load_bytes_in_place(std::string_view bytes, std::shared_ptr<const void> keep,
                                      const build_options& options) {
    if (keep == nullptr || reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(compact_automaton::state) != 0) {
        const std::size_t size = bytes.size();
        char* const copy = static_cast<char*>(detail::map_slab(size));
        std::shared_ptr<const void> owner(copy, [size](const void* p) { detail::unmap_slab(const_cast<void*>(p), size); });
        if (size != 0) std::memcpy(copy, bytes.data(), size);
        bytes = {copy, size};
        keep = std::move(owner);
    }
    return detail::saved_reader(bytes).read(std::move(keep), options);
}

compact_automaton saved_reader::read(std::shared_ptr<const void> keep, const build_options& options) {
    read_header();
    if (letters_) {
        a_.set_fold_case(fold_case_);
    } else {
        a_.set_alphabet(class_of_, classes_, fold_case_);
    }
    if (states_ == 0) return std::move(a_);
    // Implicitly created by the allocation that holds them, as the arrays of
    // a trivially copyable type may be; aligned, as the caller checked.
    const char* at = bytes_.data() + arrays_at_;
    a_.states_ = {reinterpret_cast<const state*>(at), states_};
    at += states_ * state_bytes;
    a_.outputs_ = {reinterpret_cast<const output_record*>(at), records_};
    at += records_ * record_bytes;
    a_.ids_ = {reinterpret_cast<const int32_t*>(at), ids_};
    at += ids_ * id_bytes;
    if (wide_) a_.labels_ = {reinterpret_cast<const uint8_t*>(at), states_};
    a_.saved_ = std::move(keep);
    check_states();
    check_records();
    check_ids();
    build_options as_saved = options;
    as_saved.ascii_case_insensitive = fold_case_;  // the patterns were folded when it was built
    as_saved.unicode_case_insensitive = unicode_fold_;
    // What it reports: as saved, or as `options` ask on top.
    as_saved.whole_words = whole_words_ || options.whole_words;
    if (longest_) as_saved.kind = match_kind::leftmost_longest;
    a_.finish(max_depth_, choose_walk(states_, any_text, as_saved));
    return std::move(a_);
}

void saved_reader::read_header() {
    if (bytes_.size() < header_bytes) {
        reject("is " + std::to_string(bytes_.size()) + " bytes long; its header alone takes 48");
    }
    if (std::memcmp(bytes_.data(), magic, sizeof magic) != 0) {
        reject("does not start with \"acmatch\" and a zero byte: it is not one");
    }
    const auto order = checksum::load<uint32_t>(bytes_.data() + 12);
    if (order != byte_order_mark) reject("was saved with another byte order; load it where it was saved");
    const auto version = checksum::load<uint32_t>(bytes_.data() + 8);
    if (version < plain_version || version > folding_version) {
        reject("has format version " + std::to_string(version) + "; this build reads versions 1 to 4");
    }
    arrays_at_ = header_bytes + extra_bytes(version);
    if (bytes_.size() < arrays_at_) {
        reject("is " + std::to_string(bytes_.size()) + " bytes long; a version " + std::to_string(version) +
               " header takes " + std::to_string(arrays_at_));
    }
    if (version != plain_version) {
        const auto flags = checksum::load<uint64_t>(bytes_.data() + header_bytes);
        const uint64_t known = fold_case_flag | whole_words_flag | longest_flag |
                               (has_class_map(version) ? every_byte_flag : 0) |
                               (version == folding_version ? unicode_fold_flag : 0);
        if ((flags & ~known) != 0) reject("has flags " + std::to_string(flags) + " this build does not know");
        if (version == flags_version && flags == 0) reject("has format version 2 but no flags, which version 1 carries");
        unicode_fold_ = (flags & unicode_fold_flag) != 0;
        if (version == folding_version && (!unicode_fold_ || (flags & fold_case_flag) == 0)) {
            reject("has format version 4 but does not fold case by Unicode");
        }
        fold_case_ = (flags & fold_case_flag) != 0;
        whole_words_ = (flags & whole_words_flag) != 0;
        longest_ = (flags & longest_flag) != 0;
        every_byte_ = (flags & every_byte_flag) != 0;
    }
    letters_ = !has_class_map(version);
    if (!letters_) {
        std::memcpy(class_of_.data(), bytes_.data() + header_bytes + flags_bytes, class_map_bytes);
        classes_ = *std::max_element(class_of_.begin(), class_of_.end()) + (every_byte_ ? 1U : 0U);
        wide_ = classes_ > compact_automaton::most_classes;
    }
    states_ = checksum::load<uint64_t>(bytes_.data() + 16);
    records_ = checksum::load<uint64_t>(bytes_.data() + 24);
    ids_ = checksum::load<uint64_t>(bytes_.data() + 32);
    const bool empty = states_ == 0 && records_ == 0 && ids_ == 0;
    if (!empty && (states_ == 0 || states_ >= none || records_ > states_ || records_ > ids_ ||
                   ids_ > static_cast<uint64_t>(INT32_MAX))) {
        reject("has counts that no automaton has: " + std::to_string(states_) + " states, " +
               std::to_string(records_) + " output records, " + std::to_string(ids_) + " ids");
    }
    // The counts are below 2^32, so this cannot overflow.
    const uint64_t expected = arrays_at_ + states_ * state_bytes + records_ * record_bytes + ids_ * id_bytes +
                              (wide_ ? states_ : 0);
    if (bytes_.size() != expected) {
        reject("is " + std::to_string(bytes_.size()) + " bytes long, but its counts need " +
               std::to_string(expected));
    }
    const auto sum = checksum::load<uint64_t>(bytes_.data() + 40);
    if (sum != sum_of(states_, records_, ids_, bytes_.substr(header_bytes))) {
        reject("does not match its checksum: it is damaged");
    }
    if (!letters_) check_class_map(version);
}

// Version 3's class map: the highest class is that of the bytes no pattern
// holds (unless every byte is a class), every class below it holds a byte,
// and an automaton that folds case has A-Z in the classes of a-z (as it
// saved them). (It was read before the length was checked: it says
// whether labels follow the arrays.)
void saved_reader::check_class_map(uint32_t version) const {
    if (version == classes_version && class_of_ == compact_automaton::letters_map()) {
        reject("has the class map of the letters a-z, which versions 1 and 2 carry");
    }
    if (fold_case_) {
        for (unsigned b = 'A'; b <= 'Z'; ++b) {
            if (class_of_[b] != class_of_[b | 0x20U]) {
                reject("folds case but has byte " + std::to_string(b) + " in another class than byte " +
                       std::to_string(b | 0x20U));
            }
        }
    }
    std::array<bool, 256> held{};
    for (const uint8_t c : class_of_) held[c] = true;
    for (uint32_t c = 0; c < classes_; ++c) {
        if (!held[c]) reject("has byte class " + std::to_string(c) + ", which holds no byte");
    }
}

// The states must form a tree numbered breadth first: each state's children
// come next after those of the states before it, after the state itself,
// and its failure state lies on a shallower level. Then every walk stays in
// range and every failure chain ends at the root. A state that ends
// patterns owns the next output record; any other state's chain starts at
// a record or nowhere.
void saved_reader::check_states() {
    const uint32_t letter_bits = wide_ ? 0 : (1U << classes_) - 1;
    std::size_t numbered = 1;
    std::size_t level_begin = 0, level_end = 1;
    uint32_t owned = 0;
    record_depth_.resize(records_);
    for (std::size_t s = 0; s < states_; ++s) {
        const state& st = a_.states_[s];
        if (s == level_end) {
            level_begin = level_end;
            level_end = numbered;
            ++max_depth_;
        }
        if (s >= numbered) reject("state " + std::to_string(s) + " is no state's child");
        if (!wide_ && (st.letters & ~(letter_bits | ends_pattern)) != 0) {
            reject("state " + std::to_string(s) + " has letter bits outside its " + std::to_string(classes_) +
                   " classes");
        }
        if (wide_ && (st.letters & compact_automaton::wide_count) > classes_) {
            reject("state " + std::to_string(s) + " has more children than its " + std::to_string(classes_) +
                   " classes");
        }
        if (st.first_child != numbered) {
            reject("state " + std::to_string(s) + " has first child " + std::to_string(st.first_child) +
                   " where " + std::to_string(numbered) + " comes next");
        }
        numbered += a_.children(s);  // the bits past z are refused above
        if (numbered > states_) reject("state " + std::to_string(s) + " has children past the last state");
        if (wide_) check_labels(s);
        if (s == 0 ? st.fail != 0 : st.fail >= level_begin) {
            reject("state " + std::to_string(s) + " has failure state " + std::to_string(st.fail) +
                   ", which is not shallower");
        }
        // A state reports the patterns of its own record and of shallower
        // states' records, all of them suffixes of its string: so every
        // occurrence it reports lies inside the text walked.
        const bool ends = (st.letters & ends_pattern) != 0;
        const bool in_place = ends ? st.output == owned && owned < records_
                                   : st.output == none || (st.output < owned && record_depth_[st.output] < max_depth_);
        if (!in_place) {
            reject("state " + std::to_string(s) + " has output record " + std::to_string(st.output) +
                   ", which is out of place");
        }
        if (ends) record_depth_[owned++] = max_depth_;
    }
    if (numbered != states_) reject("has states that are no state's child");
    if (owned != records_) {
        reject("has " + std::to_string(records_) + " output records for " + std::to_string(owned) + " states");
    }
}

// Each record's ids follow the last record's, and its chain goes on to an
// earlier record of a shallower state, so it ends, and reports only
// patterns no longer than the state it starts from.
// A wide alphabet's children of state s have classes in range and
// ascending, as the walks' search needs, and the state keeps the first
// two's (and nothing else in its letters); the root's own is 0.
void saved_reader::check_labels(std::size_t s) const {
    if (s == 0 && a_.labels_[0] != 0) reject("has class " + std::to_string(a_.labels_[0]) + " on the root");
    const uint32_t first = a_.states_[s].first_child;
    for (uint32_t c = first; c < first + a_.children(s); ++c) {
        if (a_.labels_[c] >= classes_ || (c > first && a_.labels_[c] <= a_.labels_[c - 1])) {
            reject("state " + std::to_string(c) + " has class " + std::to_string(a_.labels_[c]) +
                   ", out of range or out of order among its siblings");
        }
    }
    uint32_t letters = (a_.states_[s].letters & ends_pattern) | a_.children(s);
    for (uint32_t j = 0; j < std::min(a_.children(s), compact_automaton::inline_labels); ++j) {
        letters |= uint32_t{a_.labels_[first + j]} << compact_automaton::label_shift(j);
    }
    if (letters != a_.states_[s].letters) {
        reject("state " + std::to_string(s) + " has letters " + std::to_string(a_.states_[s].letters) +
               " that do not hold its children's first classes");
    }
}

void saved_reader::check_records() const {
    uint32_t next_id = 0;
    for (std::size_t r = 0; r < records_; ++r) {
        const output_record& record = a_.outputs_[r];
        if (record.ids_begin != next_id || record.ids_end <= record.ids_begin || record.ids_end > ids_ ||
            (record.next != none && (record.next >= r || record_depth_[record.next] >= record_depth_[r]))) {
            reject("output record " + std::to_string(r) + " has ids or a next record out of place");
        }
        next_id = record.ids_end;
    }
    if (next_id != ids_) reject("has ids that no output record holds");
}

// Each id from 0 to I - 1 exactly once, ascending within a record.
void saved_reader::check_ids() const {
    std::vector<bool> seen(ids_);
    for (std::size_t r = 0; r < records_; ++r) {
        const output_record& record = a_.outputs_[r];
        for (uint32_t i = record.ids_begin; i < record.ids_end; ++i) {
            const int32_t id = a_.ids_[i];
            if (i > record.ids_begin && id <= a_.ids_[i - 1]) {
                reject("output record " + std::to_string(r) + " has ids out of order");
            }
            if (id < 0 || static_cast<uint64_t>(id) >= ids_ || seen[static_cast<std::size_t>(id)]) {
                reject("has id " + std::to_string(id) + " at " + std::to_string(i) + ", out of range or repeated");
            }
            seen[static_cast<std::size_t>(id)] = true;
        }
    }
}

}  // namespace acmatch::detail
