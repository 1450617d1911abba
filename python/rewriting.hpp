// Rewriting texts, columns and files from Python, and the objects fed a
// stream in chunks (rewriting.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <acmatch/detail/rewrite.hpp>
#include <acmatch/detail/streams.hpp>
#include <acmatch/rewrite.hpp>
#include "automaton.hpp"

namespace acmatch::python {

namespace py = pybind11;

// `text` (str or bytes-like) rewritten: replaced by `replacements`, or with
// `mask` (not None) masked; a str for a str, bytes for the rest.
py::object rewrite_text(const automaton& a, const py::handle& text, const py::handle& replacements,
                        const py::handle& mask, unsigned threads);
// Each text of a column rewritten on its own, rows shared out over the threads.
py::list rewrite_texts(const automaton& a, const py::handle& texts, const py::handle& replacements,
                       const py::handle& mask, unsigned threads);
// What `in_fd` holds rewritten into `out_fd`.
void rewrite_file(const automaton& a, int in_fd, int out_fd, const py::handle& replacements, const py::handle& mask,
                  unsigned threads);

// acmatch.Automaton.stream(): bytes fed in chunks, the occurrences settled
// so far returned as (start, id), offsets from the stream's start.
class match_feed {
public:
    match_feed(const py::object& owner, const automaton& a);
    py::list feed(const py::handle& chunk, bool last);

private:
    py::object owner_;  // the Automaton, kept alive
    detail::stream_matching matching_;
    bool closed_ = false;
};

// acmatch.Automaton.rewriter(): bytes fed in chunks, the rewritten bytes
// settled so far returned.
class rewrite_feed {
public:
    rewrite_feed(const py::object& owner, const automaton& a, const py::handle& replacements, const py::handle& mask,
                 unsigned threads);
    py::bytes feed(const py::handle& chunk, bool last);

private:
    py::object owner_;
    rewrite_rule rule_;
    detail::stream_rewriting rewriting_;
    bool closed_ = false;
};

}  // namespace acmatch::python
