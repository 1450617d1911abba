// The file mode's command line: grep's options where grep has them, with
// grep's meaning, and acmatch's own. Short options group (-rnw), take their
// value from the rest of their word or the next one (-m5, -m 5), and long
// ones take it after '=' or as the next word; "--" ends the options.
#include <charconv>
#include <string_view>

#include <acmatch/detail/escape.hpp>
#include "file_mode.hpp"

namespace acmatch::app {

namespace {

using options = file_mode_options;

// The options that each stand alone, by letter and by name.
struct flag_option {
    // A word from argv ends at its first NUL, so no letter typed by a user can equal this 0.
    char letter;  // 0: long name only
    std::string_view name;
    // A pointer to member lets one loop set whichever bool the matching row names; two rows may
    // share a field.
    bool options::*field;
};
// A row here can only set its field to true, so repeating a flag changes nothing. Only lines can
// be turned off again, by -o in set_choice.
constexpr flag_option flag_options[] = {
    {'r', "recursive", &options::recursive},
    {'c', "count", &options::count},
    {'l', "files-with-matches", &options::list},
    {'L', "files-without-match", &options::list_without},
    {'q', "quiet", &options::quiet},
    {0, "silent", &options::quiet},
    {'i', "ignore-case", &options::fold_case},
    {'w', "word-regexp", &options::whole_words},
    {0, "whole-words", &options::whole_words},
    {0, "leftmost-longest", &options::leftmost_longest},
    {0, "ids", &options::ids},
    {'Z', "null", &options::null},
    {0, "json", &options::json},
    {'n', "line-number", &options::line_numbers},
    {'b', "byte-offset", &options::line_offsets},
    {'s', "no-messages", &options::no_messages},
    {'a', "text", &options::binary_as_text},
    {'z', "decompress", &options::decompress},
    {0, "count-per-pattern", &options::count_per_pattern},
    {0, "lines", &options::lines},
    {0, "line-buffered", &options::line_buffered},
};

// Options whose meaning is fixed or that choose between others (-o, -F, -h, -H).
bool set_choice(options& o, std::string_view name) {
    // Between -o and --lines the later one decides: "--lines -o" ends with lines false, "-o
    // --lines" with lines true.
    if (name == "o" || name == "only-matching") {
        o.lines = false;
    } else if (name == "F" || name == "fixed-strings") {  // what acmatch's patterns are
    } else if (name == "h" || name == "no-filename") {
        o.show_names = options::names::never;
    } else if (name == "H" || name == "with-filename") {
        o.show_names = options::names::always;
    } else {
        // False is not yet an error: long_option goes on to the options with a value, while
        // short_options, which has tried those already, reports the letter as unknown.
        return false;
    }
    return true;
}

// The options that take a value; `what` names it in the message when it is missing.
struct valued_option {
    char letter;
    std::string_view name;
    std::string_view what;
};
// take() chooses its branch by name, and a name it does not list is parsed as a number into
// max_count. A new row therefore needs its own branch there.
constexpr valued_option valued_options[] = {
    {'f', "file", "a patterns file"}, {'e', "regexp", "a pattern"},   {'m', "max-count", "a number"},
    {'j', "threads", "a number"},     {0, "include", "a glob"},       {0, "exclude", "a glob"},
    {0, "exclude-dir", "a glob"},
};

// Options that would each ask for a different output, named, or null.
const char* clashing(const options& o) {
    // The first pair that holds is the one reported, so -c, -l and -L together name only -c and
    // -l. The strings are literals, so the caller may keep the pointer.
    if (o.count && o.list) return "-c (a count per file) and -l (the names of files with an occurrence)";
    if (o.list && o.list_without) return "-l and -L (the names of files without an occurrence)";
    if (o.count && o.list_without) return "-c (a count per file) and -L (the names of files without an occurrence)";
    if (o.json && o.ids) return "--json (whose lines hold the id and the pattern) and --ids";
    if (o.json && o.null) return "--json (whose lines hold the name as a JSON string) and -Z";
    if (o.ids && (o.count || o.list || o.list_without)) return "--ids (START ID lines) and -c, -l or -L (a line per file)";
    if (o.lines && (o.ids || o.json)) return "--lines (the lines themselves) and --ids or --json (a line per occurrence)";
    if (o.count_per_pattern && (o.count || o.list || o.list_without || o.ids || o.lines || o.line_numbers ||
                                o.max_count.has_value())) {
        return "--count-per-pattern (a count per pattern) and -c, -l, -L, --ids, --lines, -n or -m";
    }
    if (o.json && o.line_numbers) return "--json and -n";
    return nullptr;
}

// Reads the words in one pass from left to right. The index i_ is shared: a helper that takes its
// value from the next word moves i_ onto it, so the loop in read() does not see that word again.
// Options pile up in options_, so one reader serves one command line.
class option_reader {
public:
    explicit option_reader(std::span<const char* const> arguments) : arguments_(arguments) {}

    std::optional<options> read(std::string& error) {
        bool options_done = false;
        for (i_ = 0; i_ < arguments_.size(); ++i_) {
            const std::string_view a = word(i_);
            // The order of the tests matters. After "--" every word is a file, even "-x" or a
            // second "--"; before it, an empty word and a lone "-" are files too. The comma and
            // the assignment both yield true, so only the two option helpers can fail.
            const bool ok = options_done || a == "-" || a.size() < 2 || a[0] != '-' ? (options_.files.emplace_back(a), true)
                            : a == "--"                                          ? (options_done = true)
                            : a.starts_with("--")                                ? long_option(a.substr(2), error)
                                                                                 : short_options(a.substr(1), error);
            if (!ok) return std::nullopt;
        }
        // Checked after the whole pass, since -f and -e may follow the files. An empty pattern, as
        // in -e "", still counts as one given.
        if (options_.patterns.empty()) {
            error = "acmatch: no patterns: give -f FILE or -e PATTERN (with no arguments, acmatch reads the count, "
                    "the text and the patterns from standard input)";
            return std::nullopt;
        }
        // Judged on the final state, not word by word: "--lines --ids -o" passes, because -o has
        // cleared lines by then.
        if (const char* clash = clashing(options_)) {
            error = std::string("acmatch: ") + clash + " cannot go together; see acmatch --help";
            return std::nullopt;
        }
        return options_;
    }

private:
    // Building a string_view from a null pointer is undefined, so a null entry reads as an empty
    // word.
    std::string_view word(std::size_t i) const { return arguments_[i] == nullptr ? "" : arguments_[i]; }

    bool short_options(std::string_view letters, std::string& error) {
        for (std::size_t k = 0; k < letters.size(); ++k) {
            const char c = letters[k];
            for (const valued_option& v : valued_options) {
                if (v.letter != c) continue;
                // The first letter that takes a value ends the group: "-rnm5" sets r and n and
                // gives m the value "5", while "-m5n" gives m "5n", which take() refuses.
                std::string_view value = letters.substr(k + 1);
                if (value.empty()) {
                    if (i_ + 1 >= arguments_.size()) return missing(std::string(1, '-') + c, v.what, error);
                    // The next word is taken whatever it looks like, so "-e -x" gives the pattern
                    // "-x".
                    value = word(++i_);
                }
                return take(v.name, std::string("-") + c, value, error);
            }
            if (!flag(c) && !set_choice(options_, std::string_view(&letters[k], 1))) {
                error = "acmatch: unknown option " + detail::quote_bytes(std::string_view(&letters[k], 1)) +
                        "; see acmatch --help";
                return false;
            }
        }
        return true;
    }

    bool flag(char c) {
        for (const flag_option& f : flag_options) {
            if (f.letter == c) {
                options_.*f.field = true;
                return true;
            }
        }
        return false;
    }

    bool long_option(std::string_view name, std::string& error) {
        // The whole name is compared, with any "=value" still on it, so "--count=3" matches no
        // flag and ends as an unknown option.
        for (const flag_option& f : flag_options) {
            if (name == f.name) {
                options_.*f.field = true;
                return true;
            }
        }
        if (set_choice(options_, name)) return true;
        const std::size_t equals = name.find('=');
        // Without '=' the key is the whole name, as substr takes npos to mean the rest. Only the
        // first '=' splits: "--regexp=a=b" gives the pattern "a=b".
        const std::string_view key = name.substr(0, equals);
        // The value is optional, so the next word is never taken for it: in "--color always" the
        // color is auto and "always" is a file.
        if (key == "color" || key == "colour") return color(equals == std::string_view::npos ? "auto" : name.substr(equals + 1), error);
        for (const valued_option& v : valued_options) {
            if (key != v.name) continue;
            std::string_view value;
            // An empty value after '=' stands as given, unlike a short option with nothing behind
            // its letter, which moves on to the next word.
            if (equals != std::string_view::npos) {
                value = name.substr(equals + 1);
            } else if (i_ + 1 < arguments_.size()) {
                value = word(++i_);
            } else {
                return missing("--" + std::string(key), v.what, error);
            }
            return take(v.name, "--" + std::string(key), value, error);
        }
        error = "acmatch: unknown option " + detail::quote_bytes("--" + std::string(name)) + "; see acmatch --help";
        return false;
    }

    static bool missing(const std::string& option, std::string_view what, std::string& error) {
        error = "acmatch: option " + option + " needs " + std::string(what);
        return false;
    }

    // The value of option `name` (as written: `shown`).
    bool take(std::string_view name, const std::string& shown, std::string_view value, std::string& error) {
        if (name == "file" || name == "regexp") {
            // Both kinds go into one list, which keeps the order they were given in across -f and
            // -e.
            options_.patterns.push_back({name == "file", std::string(value)});
        } else if (name == "include" || name == "exclude") {
            options_.name_rules.push_back({std::string(value), name == "include"});
        } else if (name == "exclude-dir") {
            while (value.size() > 1 && value.ends_with('/')) value.remove_suffix(1);  // as grep: trailing slashes ignored
            // The loop stops at one character, so "build//" becomes "build" but "/" stays "/".
            options_.skipped_directories.emplace_back(value);
        } else if (name == "max-count" && no_limit(value)) {
            // Clears an earlier limit as well: "-m5 -m-1" ends with none.
            options_.max_count.reset();
        } else {
            uint64_t n = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            const uint64_t most = name == "threads" ? 1024 : UINT64_MAX;
            // from_chars stops at the first byte it cannot use, so the end must be reached too:
            // "5x" is refused, and so is "+5". Zero is a valid -m, but not a valid -j, where the
            // field's 0 already means every core.
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n > most ||
                (name == "threads" && n == 0)) {
                error = "acmatch: option " + shown + " needs " +
                        (name == "threads" ? "a number of threads from 1 to 1024" : "a number of 0 or more") +
                        ", not " + detail::quote_bytes(value);
                return false;
            }
            if (name == "threads") {
                // The value is at most 1024 here, so the cast loses nothing.
                options_.threads = static_cast<unsigned>(n);
            } else {
                options_.max_count = n;
            }
        }
        return true;
    }

    // As grep takes -m: a negative number, or one past what any file can
    // hold, sets no limit.
    static bool no_limit(std::string_view value) {
        const bool negative = value.starts_with('-');
        if (negative) value.remove_prefix(1);
        // Anything but digits after the sign goes back to the number parser, which refuses it:
        // "-5x" or a lone "-" is an error, not a missing limit.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
        uint64_t n = 0;
        // 18446744073709551615 still fits in 64 bits and is a real limit; one more is out of range
        // and sets none.
        return negative || std::from_chars(value.data(), value.data() + value.size(), n).ec == std::errc::result_out_of_range;
    }

    bool color(std::string_view when, std::string& error) {
        if (when == "always" || when == "yes" || when == "force") {
            options_.colors = options::color::always;
        } else if (when == "never" || when == "no" || when == "none") {
            options_.colors = options::color::never;
        } else if (when == "auto" || when == "tty" || when == "if-tty") {
            options_.colors = options::color::automatic;
        } else {
            // An empty value, from "--color=", ends here too.
            error = "acmatch: option --color takes always, never or auto, not " + detail::quote_bytes(when);
            return false;
        }
        return true;
    }

    // Only a view of the caller's array, which must outlive the reader. The options hold their own
    // copies of the strings.
    std::span<const char* const> arguments_;
    std::size_t i_ = 0;
    options options_;
};

}  // namespace

// The error is written only when nothing is returned; on success it keeps what the caller had in
// it.
std::optional<file_mode_options> parse_file_mode(std::span<const char* const> arguments, std::string& error) {
    return option_reader(arguments).read(error);
}

}  // namespace acmatch::app
