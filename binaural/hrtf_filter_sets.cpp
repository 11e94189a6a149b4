// The filter data of the two sets, as the selection module finds them.
#include "ambifix/binaural.h"

extern "C" AMBIFIX_API const int32_t *const hrtf_fft_filter[2] = {hrtf_kemar_diffuse_rfft256,
                                                                  hrtf_kemar_amb_rfft256};
