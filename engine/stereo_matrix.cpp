// The fixed 25 x 2 stereo render matrix: left-ear weights of ACN channels 0..24, then the
// right-ear weights, Q31. Channel 1 (the left-right dipole) enters the ears with opposite signs.
#include "ambifix/engine.h"

// Holds the weights for folding a 25-channel field down to two ears: the weight of channel c for
// ear e is at index 25 e + c, so the right ear starts at index 25 with 0x52CE9A2C. A word stands
// for its signed value over 2^31, and negative weights are unsigned hex literals cast to their
// two's complement value. The ears are only nearly mirrored (channel 1 has 0x3A1CAC08 against
// -0x3A1BB060), so neither half can be derived from the other. The left weights of channels 0 and
// 1 alone add up to about 1.10, so sums of full-scale channels need headroom.
extern "C" AMBIFIX_API const int32_t STEREO_RENDER_MATRIX_Q31[50] = {
    static_cast<int32_t>(0x52CE464Au), static_cast<int32_t>(0x3A1CAC08u), static_cast<int32_t>(0xFFFF693Du),
    static_cast<int32_t>(0x009B2738u), static_cast<int32_t>(0x1FAB2181u), static_cast<int32_t>(0xFFF84622u),
    static_cast<int32_t>(0x0319DECEu), static_cast<int32_t>(0x0000E371u), static_cast<int32_t>(0x000B5675u),
    static_cast<int32_t>(0x05C6C11Au), static_cast<int32_t>(0xFFFFB37Fu), static_cast<int32_t>(0xFC1BE2B5u),
    static_cast<int32_t>(0xFFFF4BB6u), static_cast<int32_t>(0xFFBB7663u), static_cast<int32_t>(0xFFFFF567u),
    static_cast<int32_t>(0xFFFC281Au), static_cast<int32_t>(0x003E0BD4u), static_cast<int32_t>(0xFFFF5F3Bu),
    static_cast<int32_t>(0xFFD41FA7u), static_cast<int32_t>(0x00009AB2u), static_cast<int32_t>(0xFFFB42C1u),
    static_cast<int32_t>(0x00008D01u), static_cast<int32_t>(0xFFFF0CA8u), static_cast<int32_t>(0x000116A7u),
    static_cast<int32_t>(0x0001D017u), static_cast<int32_t>(0x52CE9A2Cu), static_cast<int32_t>(0xC5E44FA0u),
    static_cast<int32_t>(0x0001B026u), static_cast<int32_t>(0x0094D438u), static_cast<int32_t>(0xE05AC472u),
    static_cast<int32_t>(0xFFFBE1A3u), static_cast<int32_t>(0x03167664u), static_cast<int32_t>(0x000550B7u),
    static_cast<int32_t>(0x0006245Cu), static_cast<int32_t>(0xFA38A7E7u), static_cast<int32_t>(0x000486CDu),
    static_cast<int32_t>(0x03E9EA14u), static_cast<int32_t>(0xFFFB40E9u), static_cast<int32_t>(0xFFBA1611u),
    static_cast<int32_t>(0x0001E18Cu), static_cast<int32_t>(0xFFF5688Du), static_cast<int32_t>(0xFFC0D116u),
    static_cast<int32_t>(0xFFFFF4E8u), static_cast<int32_t>(0x002E8046u), static_cast<int32_t>(0x00011A70u),
    static_cast<int32_t>(0xFFFC573Fu), static_cast<int32_t>(0x0000918Du), static_cast<int32_t>(0x00015D0Du),
    static_cast<int32_t>(0x0002E314u), static_cast<int32_t>(0xFFFF6C40u),
};
