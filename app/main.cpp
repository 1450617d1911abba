// acmatch: reads a count, a text and the patterns from standard input and
// builds their Aho-Corasick automaton.
#include <cstdio>
#include <iostream>
#include <new>

#include "stream_reader.hpp"

int main() {
    std::ios::sync_with_stdio(false);
    try {
        const run_input run = read_and_build(std::cin);
        if (run.end != read_end::complete) {
            std::fprintf(stderr, "%s\n", error_message(run).c_str());
            return 2;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        std::fputs("acmatch: out of memory\n", stderr);
        return 2;
    }
}
