// The one place that picks the stage kernels of the 32-bit transforms.
#include "fft/kernels.h"
#include "fft/stages_ref.h"
#include "fft/vector_kernels.h"

namespace ambifix::fft {
namespace {

using enum Mode;

constexpr Kernels kReference{
    {ref::complex_transform<forward>, ref::complex_transform<inverse_scaled>,
     ref::complex_transform<inverse_wrap>},
    {ref::first_stage<forward>, ref::first_stage<inverse_scaled>, ref::first_stage<inverse_wrap>},
    {ref::stage<forward>, ref::stage<inverse_scaled>, ref::stage<inverse_wrap>},
    {ref::radix2<forward>, ref::radix2<inverse_scaled>, ref::radix2<inverse_wrap>},
    ref::split,
    {ref::merge<inverse_scaled>, ref::merge<inverse_wrap>},
    nullptr,
};

}  // namespace

const Kernels &kernels_for(Isa isa) {
#if defined(AMBIFIX_FFT_HAVE_NEON)
  if (isa == Isa::neon) return neon::kKernels;
#endif
#if defined(AMBIFIX_FFT_HAVE_X86)
  if (isa == Isa::avx2) return avx2::kKernels;
  if (isa == Isa::sse41) return sse41::kKernels;
#endif
  (void)isa;
  return kReference;
}

const Kernels &kernels() { return kernels_for(active_isa()); }

bool rfft256_shifted(const int32_t *in, int32_t shift, int32_t *out) {
  const Kernels &k = kernels();
  if (k.rfft256_shifted == nullptr || shift < 0 || shift > 31) return false;
  k.rfft256_shifted(in, shift, out);
  return true;
}

}  // namespace ambifix::fft
