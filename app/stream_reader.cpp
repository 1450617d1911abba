#include "stream_reader.hpp"

#include <limits>
#include <locale>

namespace acmatch::app {

namespace {

// Token source over formatted extraction from a stream.
class stream_source {
public:
    explicit stream_source(std::istream& in) : in_(in) { in_.imbue(std::locale::classic()); }

    count_read read_count(int32_t& value) {
        // Skipping whitespace first is what the extraction does anyway; it
        // tells an empty input from one whose first token is not a number.
        if ((in_ >> std::ws).peek() == std::istream::traits_type::eof()) return count_read::no_input;
        int n = 0;
        in_ >> n;
        value = n;
        if (in_) return count_read::ok;
        return n == 0 ? count_read::not_number : count_read::out_of_range;
    }

    bool read_pattern(std::string& token) { return static_cast<bool>(in_ >> token); }
    bool read_text(std::string& copy, std::string_view& /*view*/) { return read_pattern(copy); }
    static std::size_t most_tokens_left() { return 0; }  // a stream does not say

private:
    std::istream& in_;
};

}  // namespace

run_input read_and_build(std::istream& in) {
    static_assert(sizeof(int) == sizeof(int32_t) && std::numeric_limits<int>::is_signed);
    stream_source source(in);
    run_input run;
    build_run(source, run);
    return run;
}

}  // namespace acmatch::app
