// The three kinds of butterfly addition of the 32-bit transforms.
#pragma once

namespace ambifix::fft {

// Saturating (forward), halving (scaled inverse) and wrapping (unscaled inverse).
enum class Mode : int { forward = 0, inverse_scaled = 1, inverse_wrap = 2 };

}  // namespace ambifix::fft
