// --count-per-pattern: "COUNT PATTERN" for each pattern found, by id, over
// every file (after the last), or with -H per file ("FILE:COUNT PATTERN",
// at each file's end). Each part counts into its thread's own counters
// (detail::pattern_tally) and adds them to the store when it ends or its
// file changes.
#include <map>
#include <mutex>

#include <acmatch/detail/escape.hpp>
#include <acmatch/detail/pattern_counts.hpp>
#include "printers/printer.hpp"

namespace acmatch::app {

namespace {

// The counts over the files, and per file until its line is written.
class pattern_store {
public:
    explicit pattern_store(std::size_t patterns) : totals_(patterns) {}

    // Adds what `tally` counted to file `i`'s counts (SIZE_MAX: the totals').
    void add(detail::pattern_tally& tally, std::size_t i) {
        const std::lock_guard<std::mutex> hold(lock_);
        tally.give([&](int32_t id, uint64_t n) {
            if (i == SIZE_MAX) {
                totals_[static_cast<std::size_t>(id)] += n;
            } else {
                per_file_[i][id] += n;
            }
        });
    }
    // The counts of file `i`, by id, taken from the store.
    std::map<int32_t, uint64_t> take(std::size_t i) {
        const std::lock_guard<std::mutex> hold(lock_);
        std::map<int32_t, uint64_t> counts = std::move(per_file_[i]);
        per_file_.erase(i);
        return counts;
    }
    const std::vector<uint64_t>& totals() const { return totals_; }

private:
    std::mutex lock_;
    std::vector<uint64_t> totals_;
    std::map<std::size_t, std::map<int32_t, uint64_t>> per_file_;
};

// "COUNT PATTERN" (after FILE: for a file's), or its JSON object.
void put_pattern_count(run_state& run, line_writer& lines, const target* t, int32_t id, uint64_t count) {
    if (count == 0) return;
    run.found = true;
    const std::string& pattern = run.patterns[static_cast<std::size_t>(id)];
    if (run.options.json) {
        lines.put_bytes(t != nullptr ? "{\"file\":" + detail::json_string(t->name) + ",\"id\":" : "{\"id\":");
        lines.put_decimal(static_cast<uint64_t>(id));
        lines.put_bytes(",\"pattern\":" + detail::json_string(pattern) + ",\"count\":");
        lines.put_decimal(count);
        lines.put_bytes("}\n");
        return;
    }
    if (t != nullptr) lines.put_bytes(run.name_of(*t) + run.end_of_name());
    lines.put_decimal(count);
    lines.put_bytes(" ");
    lines.put_bytes(pattern);
    lines.put_bytes("\n");
}

class pattern_part : public part_base {
public:
    pattern_part(run_state& r, std::size_t p, pattern_store& store)
        : part_base(r, p), store_(store), counted_(r.patterns.size()),
          per_file_(r.options.show_names == file_mode_options::names::always) {}

    void on(std::size_t source, uint64_t, uint64_t, int32_t id) {
        if (source != i && per_file_ && i != SIZE_MAX) store_.add(counted_, i);
        to(source);
        counted_.add(id);
    }
    void on(std::size_t, const detail::line_window&) {}  // never walked by lines
    void end(std::size_t source, const detail::file_failure* failure) {
        if (per_file_) {
            store_.add(counted_, source);
            for (const auto& [id, count] : store_.take(source)) put_pattern_count(run, lines, &run.targets[source], id, count);
        }
        end_source(source, failure);
    }
    void close() {
        store_.add(counted_, per_file_ ? i : SIZE_MAX);
        part_base::close();
    }

private:
    pattern_store& store_;
    detail::pattern_tally counted_;
    const bool per_file_;
};

class pattern_counts : public printer {
public:
    void walk(run_state& run) override {
        if (!store_) store_.emplace(run.patterns.size());
        walk_erased_parts<pattern_part>(run, *store_);
    }
    void finish(run_state& run, std::size_t part) override {
        if (run.options.show_names == file_mode_options::names::always) return;
        line_writer lines(run.out, part, no_endings);
        const std::vector<uint64_t>& totals = store_->totals();
        for (std::size_t id = 0; id < totals.size(); ++id) {
            put_pattern_count(run, lines, nullptr, static_cast<int32_t>(id), totals[id]);
        }
        lines.flush();
        run.out.finish(part);
    }

private:
    std::optional<pattern_store> store_;
    const line_endings no_endings{0};
};

}  // namespace

std::unique_ptr<printer> pattern_counts_printer() { return std::make_unique<pattern_counts>(); }

}  // namespace acmatch::app
