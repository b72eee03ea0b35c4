// Included by every benchmark program: a build without optimisation says so
// on stderr before any figure is printed, since its figures mean nothing.
#pragma once

#include <cstdio>

#ifndef NDEBUG
inline const bool zelk_bench_build_type_warned = [] {
    std::fputs("warning: benchmarks built without optimisation; figures are meaningless\n",
               stderr);
    return true;
}();
#endif
