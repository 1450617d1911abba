// The lines written for occurrences, one form for the program's file mode
// and acmatch.dask's command line: PREFIX START TAIL, where PREFIX names
// the file (line_prefix) and TAIL, made once for every id (line_tails),
// ends the line:
//
//   FILE:START:PATTERN   (patterns)    FILE:START ID   (ids)
//   {"file":FILE,"start":START,"end":END,"id":ID,"pattern":PATTERN}   (json)
//
// A name holding a control byte is shown escaped (name_in_lines); with
// `null` names are as they are, followed by a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace acmatch::detail {

enum class line_form { patterns, ids, json };

// What follows START in each id's line, made once.
class line_tails {
public:
    line_tails(std::span<const std::string> patterns, line_form form);

    std::string_view tail(int32_t id) const {
        const auto i = static_cast<std::size_t>(id);
        return {tails_.data() + starts_[i], starts_[i + 1] - starts_[i]};
    }
    line_form form() const { return form_; }

private:
    line_form form_;
    std::string tails_;
    std::vector<std::size_t> starts_;  // of each id's tail in tails_, and its end
};

// What comes before START in a line of the file `name`: nothing when names
// are not shown (one file), else its name (name_in_lines, or as it is
// with `null`) and ':' (a NUL with `null`); in JSON, the object's start.
std::string line_prefix(std::string_view name, line_form form, bool show_name, bool null);

}  // namespace acmatch::detail
