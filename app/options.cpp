// The table of options and what reads it: the parser, --help, resolve().
// Short options group (-rnw), take their value from the rest of their word
// or the next one (-m5, -m 5), and long ones take it after '=' or as the
// next word; "--" ends the options; -NUM is -C NUM.
#include "options.hpp"

#include <charconv>
#include <stdexcept>

#include <acmatch/rewrite.hpp>

#include <acmatch/detail/escape.hpp>

namespace acmatch::app {

namespace {

using options = file_mode_options;

// A number of 0 or more into `n`, or the message for `value`.
bool number(std::string_view value, std::string_view option, uint64_t& n, std::string& error) {
    // from_chars into an unsigned type takes no sign, no leading space and no value past 64 bits,
    // so "-1", "+1" and " 1" all fail. The test of `end` refuses trailing bytes: "5x" parses as 5
    // but stops one byte early.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (!value.empty() && ec == std::errc() && end == value.data() + value.size()) return true;
    error = "acmatch: option " + std::string(option) + " needs a number of 0 or more, not " + detail::quote_bytes(value);
    return false;
}

// As grep takes -m: a negative number, or one past what any file can
// hold, sets no limit.
bool no_limit(std::string_view value) {
    // The sign is cut off first so that the rest must be digits alone: "-5" and even "-0" mean no
    // limit, while "-" and "-x" return false and are left for number() to refuse with its message.
    const bool negative = value.starts_with('-');
    if (negative) value.remove_prefix(1);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
    uint64_t n = 0;
    // A digit string is without limit only when it overflows: 18446744073709551616 does, while
    // 18446744073709551615 still fits and is kept as a limit.
    return negative || std::from_chars(value.data(), value.data() + value.size(), n).ec == std::errc::result_out_of_range;
}

// Parses into a local, so a refused value leaves `field` as it was. A value of 0 still engages the
// optional, and the tests for context ask whether it is engaged: -A 0 prints no extra lines but
// counts as asking for context.
bool context(std::optional<uint64_t>& field, std::string_view value, std::string_view option, std::string& error) {
    uint64_t n = 0;
    if (!number(value, option, n, error)) return false;
    field = n;
    return true;
}

// Has the signature of option_entry::apply, so the table names it directly instead of wrapping it
// in a lambda. The three words match exactly, case included.
bool binary_files(options& o, std::string_view value, std::string& error) {
    if (value == "binary") {
        o.binary = options::binary_files::binary;
    } else if (value == "text") {
        o.binary = options::binary_files::text;
    } else if (value == "without-match") {
        o.binary = options::binary_files::without_match;
    } else {
        error = "acmatch: option --binary-files takes binary, text or without-match, not " + detail::quote_bytes(value);
        return false;
    }
    return true;
}

// An empty `when` is what a bare --color and "--color=" both pass, and it means automatic. The
// message says --color for --colour too; option_reader::apply() puts in the spelling that was
// typed.
bool color(options& o, std::string_view when, std::string& error) {
    if (when.empty() || when == "auto" || when == "tty" || when == "if-tty") {
        o.colors = options::color::automatic;
    } else if (when == "always" || when == "yes" || when == "force") {
        o.colors = options::color::always;
    } else if (when == "never" || when == "no" || when == "none") {
        o.colors = options::color::never;
    } else {
        error = "acmatch: option --color takes always, never or auto, not " + detail::quote_bytes(when);
        return false;
    }
    return true;
}

// A flag's entry: sets `field`.
#define ACMATCH_FLAG(field) [](options& o, std::string_view, std::string&) { return (o.field = true); }
// Variadic so that a statement containing commas passes whole, and so that it can be empty: -F,
// --help and --version use it to be accepted without setting anything. The cast to void keeps `o`
// used in that empty case.
#define ACMATCH_SET(...) [](options& o, std::string_view, std::string&) { (void)o; __VA_ARGS__; return true; }

// Lookups take the first entry that matches, so a letter or name must stand only once. A lambda
// here may capture nothing, as `apply` is a plain function pointer. Repeated options overwrite
// what they set, so the last wins, but patterns, name rules and skipped directories are appended
// in the order given. An error message must spell its option as "option NAME " for
// option_reader::apply() to replace the name.
constexpr option_entry table[] = {
    {'e', "regexp", "PATTERN", "a pattern (a line feed separates two); more than one may be given",
     [](options& o, std::string_view v, std::string&) { return (o.patterns.push_back({false, std::string(v)}), true); }},
    {'f', "file", "FILE", "the patterns, one a line (\"-\": standard input; a blank line is the empty pattern)",
     [](options& o, std::string_view v, std::string&) { return (o.patterns.push_back({true, std::string(v)}), true); }},
    {0, "replace", "STRING", "each file written with every occurrence (leftmost-longest) replaced by STRING",
     [](options& o, std::string_view v, std::string&) { return (o.replacement = std::string(v), true); }},
    {0, "replace-file", "FILE", "patterns and their replacements, PATTERN<TAB>REPLACEMENT a line (with --replace, more)",
     [](options& o, std::string_view v, std::string&) { return (o.patterns.push_back({true, std::string(v), true}), true); }},
    {0, "mask", "[=CHAR]", "each file written with every character an occurrence covers as CHAR (default *)",
     [](options& o, std::string_view v, std::string& error) {
         // The rule is built only to learn whether the character is acceptable and is then
         // dropped; the exception becomes an ordinary parse error. Both "--mask" and "--mask="
         // arrive empty and stand for "*".
         try {
             (void)rewrite_rule::mask(std::string(v.empty() ? "*" : v));
         } catch (const std::invalid_argument&) {
             error = "acmatch: option --mask takes one character, not " + detail::quote_bytes(v);
             return false;
         }
         return (o.mask = std::string(v.empty() ? "*" : v), true);
     }},
    {0, "in-place", "[=SUFFIX]", "rewritten files replaced, as sed -i does (SUFFIX: the original kept as FILE SUFFIX)",
     [](options& o, std::string_view v, std::string& error) {
         // An empty suffix passes and leaves in_place engaged but empty, which is how a rewriting
         // without a backup differs from no --in-place at all.
         if (v.find('/') != std::string_view::npos) {
             error = "acmatch: option --in-place takes a suffix without '/', not " + detail::quote_bytes(v);
             return false;
         }
         return (o.in_place = std::string(v), true);
     }},
    {'i', "ignore-case", "", "letters match in either case, as Unicode folds them", ACMATCH_FLAG(fold_case)},
    {'w', "word-regexp", "", "whole words only (Unicode's word characters, read as UTF-8)", ACMATCH_FLAG(whole_words)},
    {0, "whole-words", "", "the same as -w", ACMATCH_FLAG(whole_words)},
    {'x', "line-regexp", "", "only lines that are a pattern, whole", ACMATCH_FLAG(whole_lines)},
    {'v', "invert-match", "", "the lines without an occurrence instead", ACMATCH_FLAG(invert)},
    {'F', "fixed-strings", "", "taken, as grep's: the patterns are strings", ACMATCH_SET()},
    {0, "leftmost-longest", "", "at each place the longest occurrence, not overlapping ones (what grep -o prints)",
     ACMATCH_FLAG(leftmost_longest)},
    {0, "lines", "", "each line with an occurrence, once, as grep prints lines (the default with -v, -x or context)",
     ACMATCH_SET(o.shown = options::occurrences::lines)},
    {'o', "only-matching", "", "each occurrence on a line of its own (the default without -v, -x or context)",
     ACMATCH_SET(o.shown = options::occurrences::asked)},
    {'c', "count", "", "a count per file: of occurrences, or of the lines printed with --lines, -v, -x or -m",
     ACMATCH_FLAG(count)},
    {0, "count-per-pattern", "", "COUNT PATTERN for each pattern found, over all files (with -H, per file)",
     ACMATCH_FLAG(count_per_pattern)},
    {'l', "files-with-matches", "", "the names of files with an occurrence (each read up to its first one)",
     ACMATCH_FLAG(list)},
    {'L', "files-without-match", "", "the names of files without one", ACMATCH_FLAG(list_without)},
    {'q', "quiet", "", "nothing written; status 0 at the first occurrence", ACMATCH_FLAG(quiet)},
    {0, "silent", "", "the same as -q", ACMATCH_FLAG(quiet)},
    {'m', "max-count", "NUM", "a file's first NUM lines with an occurrence only (nothing after them is read; below 0: no limit)",
     [](options& o, std::string_view v, std::string& error) {
         // Asked before number(), which would refuse "-1". The reset also undoes an earlier limit:
         // -m 3 -m -1 ends with none.
         if (no_limit(v)) return (o.max_count.reset(), true);
         uint64_t n = 0;
         if (!number(v, "-m", n, error)) return false;
         o.max_count = n;
         return true;
     }},
    {'n', "line-number", "", "each line's number before START (or the line)", ACMATCH_FLAG(line_numbers)},
    {'b', "byte-offset", "", "each line's offset before the line (occurrences always have theirs)", ACMATCH_FLAG(byte_offsets)},
    {'A', "after-context", "NUM", "NUM lines after each line printed",
     [](options& o, std::string_view v, std::string& e) { return context(o.after, v, "-A", e); }},
    {'B', "before-context", "NUM", "NUM lines before each line printed",
     [](options& o, std::string_view v, std::string& e) { return context(o.before, v, "-B", e); }},
    {'C', "context", "NUM", "NUM lines before and after (-NUM: the same)",
     [](options& o, std::string_view v, std::string& e) { return context(o.after, v, "-C", e) && context(o.before, v, "-C", e); }},
    {0, "group-separator", "SEP", "SEP between groups of context lines (default --)",
     [](options& o, std::string_view v, std::string&) { return (o.group_separator = std::string(v), true); }},
    {0, "no-group-separator", "", "nothing between groups of context lines", ACMATCH_SET(o.group_separator.reset())},
    {'H', "with-filename", "", "the file's name on every line", ACMATCH_SET(o.show_names = options::names::always)},
    {'h', "no-filename", "", "no file's name on any line", ACMATCH_SET(o.show_names = options::names::never)},
    {0, "label", "NAME", "NAME for standard input in lines and messages",
     [](options& o, std::string_view v, std::string&) { return (o.label = std::string(v), true); }},
    {'Z', "null", "", "a NUL after each file's name, the name as it is", ACMATCH_FLAG(null)},
    {'r', "recursive", "", "search directories (entries in name order; with no FILE, the working directory)",
     ACMATCH_FLAG(recursive)},
    {'R', "dereference-recursive", "", "the same, following symbolic links inside them",
     ACMATCH_SET(o.recursive = o.dereference = true)},
    {0, "include", "GLOB", "only files whose name matches GLOB (the last of --include and --exclude that matches decides)",
     [](options& o, std::string_view v, std::string&) { return (o.name_rules.push_back({std::string(v), true}), true); }},
    {0, "exclude", "GLOB", "no file whose name matches GLOB",
     [](options& o, std::string_view v, std::string&) { return (o.name_rules.push_back({std::string(v), false}), true); }},
    {0, "exclude-dir", "GLOB", "no directory whose name matches GLOB",
     [](options& o, std::string_view v, std::string&) {
         while (v.size() > 1 && v.ends_with('/')) v.remove_suffix(1);  // as grep: trailing slashes ignored
         // The loop above turns "build//" into "build" but stops at one character, so "/" stays
         // "/" and does not become an empty glob.
         o.skipped_directories.emplace_back(v);
         return true;
     }},
    {'a', "text", "", "a binary file's lines too", ACMATCH_SET(o.binary = options::binary_files::text)},
    {'I', "", "", "a binary file holds no occurrence", ACMATCH_SET(o.binary = options::binary_files::without_match)},
    {0, "binary-files", "TYPE", "binary (a note instead of its lines), text (-a) or without-match (-I)", binary_files},
    {'z', "decompress", "", "a gzip, xz, zstd or bzip2 file (told by its first bytes) as the bytes it holds",
     ACMATCH_FLAG(decompress)},
    {'s', "no-messages", "", "no line for a file that cannot be read", ACMATCH_FLAG(no_messages)},
    {0, "color", "[=WHEN]", "occurrences painted as grep paints them: always, never or auto (a terminal)",
     [](options& o, std::string_view v, std::string& e) { return color(o, v, e); }},
    {0, "colour", "[=WHEN]", "the same as --color", [](options& o, std::string_view v, std::string& e) { return color(o, v, e); }},
    {0, "line-buffered", "", "each line written once its input is walked (so to a terminal)", ACMATCH_FLAG(line_buffered)},
    {'j', "threads", "NUM", "walk on NUM threads, 1 to 1024 (default: every core)",
     [](options& o, std::string_view v, std::string& error) {
         uint64_t n = 0;
         const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
         // 0 is refused because the field uses it for every core, the state when -j is not given.
         // The upper bound of 1024 also means that the cast to unsigned below cannot lose digits.
         if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n == 0 || n > 1024) {
             error = "acmatch: option -j needs a number of threads from 1 to 1024, not " + detail::quote_bytes(v);
             return false;
         }
         o.threads = static_cast<unsigned>(n);
         return true;
     }},
    {0, "ids", "", "START ID instead of START:PATTERN", ACMATCH_FLAG(ids)},
    {0, "json", "", "one JSON object per occurrence (with -c, -l or -L, per file)", ACMATCH_FLAG(json)},
    {0, "help", "", "this text", ACMATCH_SET()},
    {0, "version", "", "the version", ACMATCH_SET()},
};

#undef ACMATCH_FLAG
#undef ACMATCH_SET

// Long-only entries have the letter 0, which a search for '\0' would hit. The callers pass
// characters of C strings, which end before any zero byte, so that never happens.
const option_entry* by_letter(char c) {
    for (const option_entry& e : table) {
        if (e.letter == c) return &e;
    }
    return nullptr;
}

// The whole name must match; abbreviations are not completed. The test for an empty name matters
// for "--=x", whose name part is empty and would otherwise select -I, the entry that has a letter
// only.
const option_entry* by_name(std::string_view name) {
    for (const option_entry& e : table) {
        if (!e.name.empty() && e.name == name) return &e;
    }
    return nullptr;
}

// Whether a value is required, and so may be taken from the next word. A value in brackets can
// come only after '=': in "--color always" the word "always" is left as an operand.
bool takes_value(const option_entry& e) { return !e.value.empty() && !e.value.starts_with('['); }

bool replaces_from_file(const options& o) {
    for (const auto& p : o.patterns) {
        if (p.replacements) return true;
    }
    return false;
}

// Whether grep's lines are printed: asked for, or made the default by -v, -x or context.
bool lines_asked(const options& o) {
    // `after` and `before` are optionals, tested for being set rather than for their number, so -A
    // 0 makes lines the default as well.
    return o.shown == options::occurrences::lines || o.invert || o.whole_lines || o.after || o.before;
}

// Options that would each ask for a different output, named, or null.
const char* clashing(const options& o) {
    const bool context = o.after.has_value() || o.before.has_value();
    const bool lines = o.shown == options::occurrences::lines;
    if (o.count && o.list) return "-c (a count per file) and -l (the names of files with an occurrence)";
    if (o.list && o.list_without) return "-l and -L (the names of files without an occurrence)";
    if (o.count && o.list_without) return "-c (a count per file) and -L (the names of files without an occurrence)";
    if (o.json && o.ids) return "--json (whose lines hold the id and the pattern) and --ids";
    if (o.json && o.null) return "--json (whose lines hold the name as a JSON string) and -Z";
    if (o.ids && (o.count || o.list || o.list_without)) return "--ids (START ID lines) and -c, -l or -L (a line per file)";
    if (lines && (o.ids || o.json)) return "--lines (the lines themselves) and --ids or --json (a line per occurrence)";
    if (o.invert && (o.shown == options::occurrences::asked || o.ids || o.json)) {
        return "-v (the lines without an occurrence) and -o, --ids or --json (occurrences)";
    }
    if (context && (o.ids || o.json)) return "-A, -B or -C (context lines) and --ids or --json (a line per occurrence)";
    // -q is not in this list, nor does it clash with -c, -l or -L above; resolve() settles those
    // by testing quiet first.
    if (o.count_per_pattern && (o.count || o.list || o.list_without || o.ids || lines || o.line_numbers ||
                                o.max_count.has_value() || o.invert || o.whole_lines)) {
        return "--count-per-pattern (a count per pattern) and -c, -l, -L, --ids, --lines, -n, -m, -v or -x";
    }
    if (o.json && o.line_numbers) return "--json and -n";
    if (o.mask && (o.replacement || replaces_from_file(o))) return "--mask and --replace or --replace-file";
    if (o.rewrites() && (o.shown == options::occurrences::asked || o.count || o.list || o.list_without || o.quiet ||
                         o.count_per_pattern || o.ids || o.json)) {
        return "--replace, --replace-file or --mask (the text rewritten) and -o, -c, -l, -L, -q, --count-per-pattern, "
               "--ids or --json";
    }
    // Rewriting whole files prints no separate lines, so line numbers, offsets and a line limit
    // have nothing to apply to. Once lines are asked for, as in --replace=x --lines -n, the
    // combination passes.
    if (o.rewrites() && !lines_asked(o) && (o.line_numbers || o.byte_offsets || o.max_count)) {
        return "--replace, --replace-file or --mask over whole files and -n, -b or -m (with --lines, the lines rewritten)";
    }
    if (o.in_place && lines_asked(o)) return "--in-place (whole files rewritten) and --lines, -v, -x, -A, -B or -C";
    if (o.in_place && o.decompress) return "--in-place and -z (a compressed file would be written back as its bytes)";
    return nullptr;
}

// What --in-place needs: a rewriting, and files (not standard input).
const char* in_place_unfit(const options& o) {
    if (!o.in_place) return nullptr;
    if (!o.rewrites()) return "acmatch: --in-place needs --replace, --replace-file or --mask";
    // No operands is acceptable with -r, since the working directory is then searched instead of
    // standard input.
    if (o.files.empty() && !o.recursive) return "acmatch: --in-place needs files to rewrite, not standard input";
    for (const std::string& f : o.files) {
        if (f == "-") return "acmatch: --in-place cannot rewrite standard input (\"-\")";
    }
    return nullptr;
}

// Reads one command line and is then spent: read() moves its options out. The position i_ is
// shared by read() and the two word parsers, which move it on when an option takes the next word
// as its value, so the loop in read() does not see that word again. The argument array is only
// viewed and must outlive the reader.
class option_reader {
public:
    explicit option_reader(std::span<const char* const> arguments) : arguments_(arguments) {}

    std::optional<parsed_arguments> read(std::string& error) {
        bool options_done = false;
        std::vector<std::string> operands;
        for (i_ = 0; i_ < arguments_.size(); ++i_) {
            const std::string_view a = word(i_);
            // Operands and options may be mixed in any order until "--". The size test comes
            // before a[0], so an empty word is an operand and is never indexed. As options_done is
            // tested first, a second "--" is an operand too.
            if (options_done || a == "-" || a.size() < 2 || a[0] != '-') {
                operands.emplace_back(a);
                continue;
            }
            if (a == "--") {
                options_done = true;
                continue;
            }
            // The dashes are cut off before the call: "--color=never" is passed as "color=never"
            // and "-rn" as "rn".
            if (!(a.starts_with("--") ? long_option(a.substr(2), error) : short_options(a.substr(1), error))) {
                return std::nullopt;
            }
            // Returns with `options` unset and without the checks below, so clashing options or
            // missing patterns do not stop --help. An error in an earlier word still comes first,
            // and a --help taken as a value, as in -e --help, is a pattern.
            if (answer_.help || answer_.version) return answer_;  // --help and --version answer wherever they stand
        }
        // As grep: with neither -e nor -f, the first operand is the patterns.
        if (options_.patterns.empty() && !operands.empty()) {
            options_.patterns.push_back({false, operands.front()});
            operands.erase(operands.begin());
        }
        // Must follow the step above, or the pattern would also be searched as a file.
        // in_place_unfit() below depends on this list being complete.
        options_.files = std::move(operands);
        if (options_.patterns.empty()) {
            error = "acmatch: no patterns: give PATTERNS, -e PATTERN or -f FILE (with no arguments, acmatch reads the "
                    "count, the text and the patterns from standard input)";
            return std::nullopt;
        }
        if (const char* clash = clashing(options_)) {
            error = std::string("acmatch: ") + clash + " cannot go together; see acmatch --help";
            return std::nullopt;
        }
        if (const char* unfit = in_place_unfit(options_)) {
            error = unfit;
            return std::nullopt;
        }
        // Filled in last, so a set `options` means that every check has passed.
        answer_.options = std::move(options_);
        return answer_;
    }

private:
    // A null entry reads as an empty word, as a string_view must not be built from a null pointer.
    // The view points into the caller's argument, so values stay valid while the option's entry
    // copies them.
    std::string_view word(std::size_t i) const { return arguments_[i] == nullptr ? "" : arguments_[i]; }

    // Walks a group of letters from left to right. Flags are applied one by one; the first letter
    // that needs a value takes the rest and ends the group, so "-nm5" is -n and -m 5, and "-mn" is
    // -m with the value "n".
    bool short_options(std::string_view letters, std::string& error) {
        for (std::size_t k = 0; k < letters.size(); ++k) {
            if (letters[k] >= '0' && letters[k] <= '9') {  // -NUM: -C NUM
                // A run of digits is one number, wherever it stands in the group. For "n12" at k =
                // 1 no other character follows, so end is 3, the value is "12", and k becomes 2
                // for the loop to step past it. Without min(), npos would be used as the end.
                const std::size_t end = std::min(letters.find_first_not_of("0123456789", k), letters.size());
                // The lookup is not tested for null, so the table must keep an entry with the
                // letter 'C'.
                if (!apply(*by_letter('C'), "-C", letters.substr(k, end - k), error)) return false;
                k = end - 1;
                continue;
            }
            const option_entry* e = by_letter(letters[k]);
            if (e == nullptr) {
                error = "acmatch: unknown option " + detail::quote_bytes(letters.substr(k, 1)) + "; see acmatch --help";
                return false;
            }
            const std::string shown = std::string("-") + letters[k];
            if (!takes_value(*e)) {
                if (!apply(*e, shown, {}, error)) return false;
                continue;
            }
            // Nothing is stripped from the rest of the word: "-m=5" gives the value "=5", which is
            // refused as a number.
            std::string_view value = letters.substr(k + 1);
            if (value.empty()) {
                if (i_ + 1 >= arguments_.size()) return missing(shown, *e, error);
                // The next word is taken whatever it looks like, so -e -x searches for "-x" and -e
                // "" for the empty pattern. Moving i_ on keeps read() from parsing it as an
                // option.
                value = word(++i_);
            }
            return apply(*e, shown, value, error);
        }
        return true;
    }

    bool long_option(std::string_view text, std::string& error) {
        // Only the first '=' divides: --replace=a=b gives the name "replace" and the value "a=b".
        // Without one, equals is npos and substr() takes the whole text as the name.
        const std::size_t equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        const option_entry* e = by_name(name);
        if (e == nullptr) {
            error = "acmatch: unknown option " + detail::quote_bytes("--" + std::string(name)) + "; see acmatch --help";
            return false;
        }
        const std::string shown = "--" + std::string(name);
        // A value after '=' is passed on even when empty, so "--label=" sets an empty label,
        // whereas "--label" alone takes the next word. Only options without a value refuse the
        // '='.
        if (equals != std::string_view::npos) {
            if (e->value.empty()) {
                error = "acmatch: option " + shown + " takes no value";
                return false;
            }
            return apply(*e, shown, text.substr(equals + 1), error);
        }
        // Covers flags and options with an optional value; the latter see an empty value and
        // choose their default.
        if (!takes_value(*e)) return apply(*e, shown, {}, error);
        if (i_ + 1 >= arguments_.size()) return missing(shown, *e, error);
        return apply(*e, shown, word(++i_), error);
    }

    // Every option, short or long, is applied here. The two answers are noted by name because
    // their table entries do nothing and cannot reach answer_. `shown` is the option as typed and
    // is used only in an error.
    bool apply(const option_entry& e, const std::string& shown, std::string_view value, std::string& error) {
        if (e.name == "help") answer_.help = true;
        if (e.name == "version") answer_.version = true;
        if (e.apply(options_, value, error)) return true;
        // The entries name their option by its letter; as written is clearer.
        if (const std::size_t at = error.find("option "); at != std::string::npos) {
            // The 7 is the length of "option ". For --context=abc the entry writes "acmatch:
            // option -C needs ...": at is 9, the name runs from 16 to 18, and "-C" becomes
            // "--context". Only the first "option " is touched, so a quoted value that contains
            // the same word is left alone.
            const std::size_t end = error.find(' ', at + 7);
            error.replace(at + 7, end - at - 7, shown);
        }
        return false;
    }

    // Returns false on every call so that a parser can report and fail in one statement. The
    // entry's own word for its value completes the text, as in "option -m needs a NUM".
    static bool missing(const std::string& option, const option_entry& e, std::string& error) {
        error = "acmatch: option " + option + " needs a " + std::string(e.value);
        return false;
    }

    std::span<const char* const> arguments_;
    // Index of the word being read; a member rather than a local of read() so that an option can
    // consume the word after it.
    std::size_t i_ = 0;
    options options_;
    parsed_arguments answer_;
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const option_entry> option_table() { return table; }

// Combines flags by precedence and reports no conflict; it counts on parse_file_mode() having
// refused the contradictory ones.
output_mode resolve(const file_mode_options& o) {
    output_mode m;
    m.invert = o.invert;
    m.whole_lines = o.whole_lines;
    // Kept apart from the two sizes, since -A 0 gives 0 and 0 and yet asks for context.
    m.context = o.after.has_value() || o.before.has_value();
    m.after = o.after.value_or(0);
    m.before = o.before.value_or(0);
    // A form that prints occurrences outweighs the default of lines: -x alone prints lines, but -x
    // -o prints the occurrences. An explicit --lines needs no such test.
    const bool occurrence_form = o.ids || o.json || o.shown == file_mode_options::occurrences::asked;
    const bool lines = o.shown == file_mode_options::occurrences::lines ||
                       (!occurrence_form && (o.invert || o.whole_lines || m.context));
    // The order decides where the parser lets two through: -q -c is quiet, not a count. Lines come
    // after the per-file kinds, so -c -v counts, and counts_lines below records that it counts
    // lines.
    m.kind = o.quiet               ? output_kind::quiet
             : o.count_per_pattern ? output_kind::pattern_counts
             : o.list              ? output_kind::names_with
             : o.list_without      ? output_kind::names_without
             : o.count             ? output_kind::counts
             : lines               ? output_kind::lines
                                   : output_kind::occurrences;
    const bool per_file = m.kind == output_kind::counts || m.kind == output_kind::names_with ||
                          m.kind == output_kind::names_without || m.kind == output_kind::quiet;
    // A limit is in lines, so -c -m 3 has to count selected lines even though nothing else asked
    // for them.
    m.counts_lines = per_file && (lines || o.max_count.has_value());
    m.line_text = m.kind == output_kind::lines && o.shown != file_mode_options::occurrences::asked;
    // Occurrences need the walk by lines only when something about their line matters: its number,
    // a limit, -x or context. -b alone does not change the walk.
    m.by_lines = m.kind == output_kind::lines || m.counts_lines ||
                 (m.kind == output_kind::occurrences && (o.line_numbers || o.max_count || o.whole_lines || m.context));
    // A selected line's first occurrence decides it, unless its occurrences
    // are printed or painted (the printer says: painting is known later) or
    // -x needs the ones that span it.
    m.every_occurrence = !m.line_text && !m.counts_lines;
    // With lines the kind stays as it is and only `rewrites` is added, so the selected lines are
    // printed rewritten. Otherwise the default kind, occurrences, becomes the whole text
    // rewritten, which has no line windows.
    if (o.rewrites()) {
        m.rewrites = true;
        if (m.kind == output_kind::occurrences) {
            m.kind = output_kind::rewritten;
            m.by_lines = false;
            // Options from the parser that hold --in-place always get here: it has refused them
            // with lines, with per-file output and without a rewriting.
            m.in_place = o.in_place.has_value();
        }
    }
    return m;
}

// Tests whether the values are set, not whether they hold text: "--replace=" is a rewriting that
// deletes each occurrence.
bool file_mode_options::rewrites() const { return replacement || mask || replaces_from_file(*this); }

std::optional<parsed_arguments> parse_file_mode(std::span<const char* const> arguments, std::string& error) {
    // A new reader for each call, as one can be read only once.
    return option_reader(arguments).read(error);
}

}  // namespace acmatch::app
