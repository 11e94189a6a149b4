// The filter data of the two sets, as the selection module finds them.
#include "ambifix/binaural.h"

namespace {
// Placeholders of the sets' sizes (silent filters) until the measured sets are committed.
constexpr int32_t kPendingPositional[2 * 125952] = {};
constexpr int32_t kPendingAmbisonic[2 * 6400] = {};
}  // namespace

extern "C" AMBIFIX_API const int32_t *const hrtf_fft_filter[2] = {kPendingPositional,
                                                                  kPendingAmbisonic};
