// acmatch.Automaton's walks of files: find_in_file, its counts, and
// acmatch.dask's blocks (automaton.hpp declares them; a source file of
// their own, so that they compile beside the module's bindings and the
// walks of texts).
#include "automaton.hpp"

namespace acmatch::python {

// Walks the automaton over files, given either as an open descriptor or as a block planned by path
// and range, and returns NumPy arrays, counts by pattern id or finished output lines. Each method
// opens its source or reads its Python arguments while it holds the GIL, and lets the GIL go only
// for the walk. Python results are built once that scope has ended and the GIL is held again. The
// methods that find occurrences leave this release to arrays_of.
py::array_t<int64_t> automaton::count_per_pattern_in_file(int fd, const py::handle& start, const py::handle& end,
                                                          unsigned threads, bool decompress) const {
    opened_text file = file_text(fd, start, end, decompress);
    std::vector<uint64_t> counts;
    {
        const py::gil_scoped_release unlocked;
        counts = counted(file.source(), threads, [](std::size_t, uint64_t, uint64_t) { return true; });
    }
    return counts_array(counts);
}

py::tuple automaton::find_in_file(int fd, const py::handle& start, const py::handle& end, unsigned threads, bool ends,
                                  bool decompress) const {
    opened_text file = file_text(fd, start, end, decompress);
    return arrays_of(file.source(), threads, ends);
}

py::tuple automaton::find_in_block(const py::bytes& path, uint64_t start, std::optional<uint64_t> end, bool ends,
                                   bool decompress) const {
    opened_text block = open_block({{}, PyBytes_AS_STRING(path.ptr()), start, end, decompress});
    // One thread, not 0, which would ask for every core.
    return arrays_of(block.source(), 1, ends);
}

py::array_t<int64_t> automaton::count_in_block(const py::bytes& path, uint64_t start, std::optional<uint64_t> end,
                                               bool decompress) const {
    opened_text block = open_block({{}, PyBytes_AS_STRING(path.ptr()), start, end, decompress});
    std::vector<uint64_t> counts;
    {
        const py::gil_scoped_release unlocked;
        // The filter takes every occurrence, so the counts add up to what find_in_block lists for
        // the same block.
        counts = counted(block.source(), 1, [](std::size_t, uint64_t, uint64_t) { return true; });
    }
    return counts_array(counts);
}

py::tuple automaton::lines_in_files(const py::sequence& blocks, std::size_t limit, bool with_patterns, bool decompress,
                                    bool check_binary) const {
    // Fetched before the GIL is released: the first call fills a mutable cache that has no lock of
    // its own.
    const acmatch::detail::line_tails& tails = line_tails_for(with_patterns);
    std::vector<planned_block> planned;
    for (const py::handle b : blocks) {
        // reinterpret_borrow checks no types, so each block must already be a tuple whose first
        // two items are bytes.
        const auto block = py::reinterpret_borrow<py::tuple>(b);
        const auto prefix = py::reinterpret_borrow<py::bytes>(block[0]);
        const auto path = py::reinterpret_borrow<py::bytes>(block[1]);
        // The prefix goes with its length and may hold a NUL; the path is a bare pointer and ends
        // at its first one.
        planned.push_back({{PyBytes_AS_STRING(prefix.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(prefix.ptr()))},
                           PyBytes_AS_STRING(path.ptr()), block[2].cast<uint64_t>(),
                           block[3].is_none() ? std::nullopt : std::optional<uint64_t>(block[3].cast<uint64_t>()),
                           decompress, check_binary});
    }
    line_buffer out(limit);
    block_lines lines(planned, out, limit, tails);
    {
        const py::gil_scoped_release unlocked;
        lines.walk(*copy_);
    }
    py::list errors;
    for (const auto& [block, reason] : lines.failed) errors.append(py::make_tuple(block, reason));
    py::list binary;
    for (const std::size_t block : lines.binary) binary.append(block);
    // The test is whether an offset is set, not its value, so a stop at 0 would still differ from
    // None.
    return py::make_tuple(out.to_numpy(), lines.done,
                          lines.stopped ? py::cast(*lines.stopped) : py::object(py::none()), errors, binary);
}

}  // namespace acmatch::python
