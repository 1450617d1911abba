/*
 * Prepares the text around the start number in an output line: a prefix for a name and, joined in
 * one string, a tail for each pattern that ends the line.
 */
#include <acmatch/detail/lines.hpp>

#include <acmatch/detail/escape.hpp>

namespace acmatch::detail {

line_tails::line_tails(std::span<const std::string> patterns, line_form form) : form_(form) {
    // One entry more than there are patterns, so tail id spans starts_[id] to starts_[id + 1]: two
    // patterns in the ids form give offsets 0, 3, 6.
    starts_.reserve(patterns.size() + 1);
    starts_.push_back(0);
    for (std::size_t id = 0; id < patterns.size(); ++id) {
        switch (form) {
            case line_form::json:
                tails_ += ",\"id\":" + std::to_string(id) + ",\"pattern\":" + json_string(patterns[id]) + "}\n";
                break;
            case line_form::ids:
                tails_ += ' ' + std::to_string(id) + '\n';
                break;
            case line_form::patterns:
                tails_ += ':';
                tails_ += patterns[id];
                tails_ += '\n';
                break;
        }
        starts_.push_back(tails_.size());
    }
}

std::string line_prefix(std::string_view name, line_form form, bool show_name, bool null) {
    // Left open for the number; the json tail begins with a comma and closes the object.
    if (form == line_form::json) return "{\"file\":" + json_string(name) + ",\"start\":";
    if (!show_name) return "";
    // A char, since the literal "\0" would append nothing.
    if (null) return std::string(name) + '\0';
    return name_in_lines(name) + ':';
}

}  // namespace acmatch::detail
