// Scalar reference of every stage of the 32-bit transforms, always compiled. Vector forms call
// the range functions for the butterflies their vector body leaves over. Declarations only: the
// definitions live in stages_ref.cpp so that no ISA-specific file instantiates them.
#pragma once

#include <cstdint>

#include "fft/mode.h"

namespace ambifix::fft::ref {

// First radix-4 stage, butterflies i = begin .. end - 1 of n / 4.
template <Mode M>
void first_stage_range(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n,
                       int32_t begin, int32_t end);
// Radix-4 butterflies of group j (base 4 L j, twiddle group j) at offsets begin .. end - 1.
template <Mode M>
void stage_group_range(int32_t *data, const int32_t *tw, int32_t span, int32_t j, int32_t begin, int32_t end);
// Radix-2 pairs (i, i + n / 2) for i = begin .. end - 1.
template <Mode M>
void radix2_range(int32_t *data, int32_t n, int32_t begin, int32_t end);
// Real split of bins k and N / 2 - k for k = begin .. end - 1 (1 <= k <= N / 4).
void split_range(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int32_t begin, int32_t end);
// Bins 0 and N / 2 of the split, from Z[0].
void split_ends(int32_t *buf, int32_t N);
// Real merge of bins k and N / 2 - k for k = begin .. end - 1; M is a scaled or wrapping inverse.
template <Mode M>
void merge_range(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int32_t begin, int32_t end);
template <Mode M>
void merge_ends(int32_t *buf, int32_t N);

// The whole complex transform of n = 2^m points (4 <= n <= 1024): the stages in order.
template <Mode M>
void complex_transform(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out);

// Whole stages with the signatures of the kernel table.
template <Mode M>
void first_stage(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n);
template <Mode M>
void stage(int32_t *data, const int32_t *tw, int32_t span, int32_t groups);
template <Mode M>
void radix2(int32_t *data, int32_t n);
void split(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride);
template <Mode M>
void merge(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride);

}  // namespace ambifix::fft::ref
