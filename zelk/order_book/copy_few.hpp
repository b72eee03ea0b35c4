// Element-wise copies for the few elements a book update moves.
//
// A level change usually moves a handful of 32- or 40-byte records (the
// levels behind a change near the top, the changes of one delta). Written as
// std::copy or as a plain loop, the compiler turns such a copy into a call
// to memmove, which costs more than the copy itself at these sizes; the
// empty asm statement in each step keeps the loop a loop.
#pragma once

namespace zelk {

// Copies [first, last) to `out` front to back; `out` may overlap the source
// when it lies before it (a shift toward the front).
template <typename T>
void copy_few(const T* first, const T* last, T* out) {
    for (; first != last; ++first, ++out) {
        *out = *first;
        __asm__ volatile("" ::: "memory");
    }
}

// Copies [first, last) back to front so that it ends at `out_last`; the
// destination may overlap the source when it lies after it (a shift toward
// the back).
template <typename T>
void copy_few_backward(const T* first, const T* last, T* out_last) {
    while (last != first) {
        *--out_last = *--last;
        __asm__ volatile("" ::: "memory");
    }
}

}  // namespace zelk
