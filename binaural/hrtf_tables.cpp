// Row tables and group tables of the two built-in filter sets.
#include "ambifix/binaural.h"

// Elevation (Q16 degrees), first pair (complex values), azimuth step (Q16 degrees) per ring.
extern "C" AMBIFIX_API const hrtf_table_row hrtf_kemar_diffuse_table_info[18] = {
    {static_cast<int32_t>(0xFFD80000), 0, 0x66E14},
    {static_cast<int32_t>(0xFFE20000), 7424, 0x60000},
    {static_cast<int32_t>(0xFFEC0000), 15360, 0x50000},
    {static_cast<int32_t>(0xFFF60000), 24832, 0x50000},
    {0x0, 34304, 0x50000},
    {0xA0000, 43776, 0x50000},
    {0x140000, 53248, 0x50000},
    {0x1E0000, 62720, 0x60000},
    {0x200000, 70656, 0x60000},
    {0x220000, 78592, 0x60000},
    {0x240000, 86528, 0x60000},
    {0x260000, 94464, 0x60000},
    {0x280000, 102400, 0x66E14},
    {0x320000, 109824, 0x80000},
    {0x3C0000, 115712, 0xA0000},
    {0x460000, 120576, 0xF0000},
    {0x500000, 123904, 0x1E0000},
    {0x5A0000, 125696, 0x1680000},
};

// One ring at elevation 0 whose azimuth j degrees is spherical-harmonic channel j.
extern "C" AMBIFIX_API const hrtf_table_row hrtf_kemar_amb_table_info[1] = {{0, 0, 0x10000}};

extern "C" AMBIFIX_API const uint32_t hrtf_len_grp[2] = {125952, 6400};
extern "C" AMBIFIX_API const uint32_t hrtf_num_elevation_grp[2] = {18, 1};
extern "C" AMBIFIX_API const uint32_t hrtf_fft_size_grp[2] = {256, 256};
extern "C" AMBIFIX_API const uint32_t hrtf_azimuth_offset_grp[2] = {256, 256};
extern "C" AMBIFIX_API const uint32_t hrtf_q_format_grp[2] = {29, 29};
extern "C" AMBIFIX_API const hrtf_table_row *const hrtf_table_info[2] = {hrtf_kemar_diffuse_table_info,
                                                                         hrtf_kemar_amb_table_info};
