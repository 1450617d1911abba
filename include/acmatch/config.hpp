// Included first by every public header: acmatch needs C++20, and says so
// once instead of failing later on a concept or a span.
#pragma once

#if !defined(__cplusplus) || (__cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#error "acmatch needs C++20: compile with -std=c++20 or later (linking the CMake target acmatch::automaton asks for it)"
// Stops the compiler here, so the one line above is not lost among errors
// the rest of the headers would give.
#include <acmatch/stop_here_acmatch_needs_cpp20>
#endif
