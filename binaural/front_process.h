// Front filter processing with a work area of the caller's choosing, and back filter processing
// with the output's layout of the caller's choosing.
#pragma once

#include <cstdint>

#include "ambifix/binaural.h"

namespace ambifix::binaural {

// hrtf_filt_front_process with the transforms placed in work (work_bytes long, free for the
// duration of the call) instead of the module's scratch: with room for every spectrum the bin
// products of all channels run in one pass over the ears. The results are the same bits; a
// null work uses the module's scratch, as hrtf_filt_front_process does.
uint32_t front_process(hrtf_filt_front_module *module, uint32_t bin_count, int32_t *ear0, int32_t *ear1,
                       uint32_t fft_size, const int32_t *const *windows, void *work, uint32_t work_bytes);

// hrtf_filt_front_set id 10 without a payload: the number of objects process weighs.
uint32_t front_set_active(hrtf_filt_front_module *module, uint32_t count);

// hrtf_filt_back_process writing both ears interleaved into output->buffer[0] (interleaved) or
// planar into buffer[0] and buffer[1], whatever the module's configuration says.
uint32_t back_process(hrtf_filt_back_module *module, uint32_t frame_length, hrtf_filt_back_output *output,
                      uint32_t bin_count, int32_t *const *spectra, bool interleaved);

}  // namespace ambifix::binaural
