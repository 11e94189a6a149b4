/* Compiled as C99: the binaural header is plain C and every one of its names links. */
#include <string.h>

#include "ambifix/ambifix.h"

/* Walks the selector, the front filter and the back filter through their setup calls and then one
   processing call each, in that order. The ear buffers given to the front filter are passed on as
   the spectra of the back filter. Each failed check returns its own exit code: 1 to 12 for the
   selector and its tables, 20 to 27 for the front, 30 to 36 for the back. */
static int32_t filters[256];
static int32_t scratch_front[772], scratch_back[512];
static uint64_t sel_mem[64], front_mem[256], back_mem[64];

int main(void) {
  hrtf_mem_req req;
  hrtf_cfg cfg = {2};
  hrtf_filt_front_cfg fcfg = {2, 48000, 1, 4, 15};
  hrtf_filt_back_cfg bcfg = {0, 96, 256, 31, 4, 0};
  hrtf_module *sel = NULL;
  hrtf_module_header sh;
  hrtf_filt_front_module *front = NULL;
  hrtf_filt_front_header fh;
  hrtf_filt_back_module *back = NULL;
  hrtf_filt_back_header bh;
  hrtf_param p;
  hrtf_position pos = {0x10000, 0, 0};
  const int32_t *out[2];
  const int32_t *windows[1];
  /* Each ear buffer holds 129 complex values as 258 words, since a 256-point real transform has
     256 / 2 + 1 bins. */
  int32_t window[256], ear0[258], ear1[258], o0[96], o1[96], x[32];
  int32_t *spectra[2];
  hrtf_filt_back_output bout;
  memset(window, 0, sizeof window);
  memset(ear0, 0, sizeof ear0);
  memset(ear1, 0, sizeof ear1);
  memset(x, 0, sizeof x);

  if (hrtf_get_req(0, &req, 1, &cfg) != 0) return 1;
  if (hrtf_init(&sel, 1, &cfg, sel_mem, sizeof sel_mem) != 0) return 2;
  /* Sets the selector up a second time over the same sel_mem, so the calls below use the handle
     left by this call. */
  if (hrtf_static_get_init(&sel, &sh, &cfg, sel_mem, sizeof sel_mem, 0) != 0) return 3;
  if (hrtf_scratch_get_init(sel, NULL, 0) != 0 || hrtf_initialize(sel) != 0) return 4;
  if (get_filter_info(sel) != 0) return 5;
  memset(&p, 0, sizeof p);
  /* The size is filled in after the memset, which would otherwise erase it, and before p is first
     passed to a call. */
  p.size = sizeof p;
  if (hrtf_set(sel, 4, &p) != 0 || hrtf_get(sel, 7, &p) != 0 || p.word1 != 256) return 6;
  if (hrtf_process(sel, 3, out, 2, &pos) != 0 || hrtf_selection(sel, &pos, out) != 0) return 7;
  /* Elevation 0 belongs to row 4 of the first table, the fifth ring counting from 0. */
  if (find_nearest_elevation(0, hrtf_num_elevation_grp[0], hrtf_table_info[0]) != 4) return 8;
  /* Configuration type 2 takes its filters from set 1, and azimuth 0 for output 0 lands exactly on
     the start of that set. */
  if (find_nearest_filt(sel, &pos, 0, out) != 0 || out[0] != hrtf_fft_filter[1]) return 9;
  /* 6400 complex values are 25 filter pairs of 256. */
  if (hrtf_len_grp[1] != 6400 || hrtf_fft_size_grp[0] != 256 || hrtf_azimuth_offset_grp[0] != 256) return 10;
  if (hrtf_q_format_grp[1] != 29 || hrtf_kemar_diffuse_table_info[17].start != 125696) return 11;
  /* The step is one degree with 16 fractional bits, so azimuth j selects pair j. */
  if (hrtf_kemar_amb_table_info[0].azimuth_step != 0x10000) return 12;

  if (hrtf_filt_front_get_req(0, &req, 1, &fcfg) != 0) return 20;
  /* A null handle and null memory of size 0 are accepted here, with only the header and the
     configuration supplied. */
  if (hrtf_filt_front_static_get_init(NULL, &fh, &fcfg, NULL, 0, 0) != 0) return 21;
  if (hrtf_filt_front_init(&front, 1, &fcfg, front_mem, sizeof front_mem) != 0) return 22;
  if (hrtf_filt_front_scratch_get_init(front, &fcfg, scratch_front, 1) != 0) return 23;
  if (hrtf_filt_front_initialize(front) != 0 || hrtf_filt_front_reset(front) != 0) return 24;
  p.word1 = 0;
  p.data.position = pos;
  if (hrtf_filt_front_set(front, 8, &p) != 0 || hrtf_filt_front_get(front, 10, &p) != 0) return 25;
  windows[0] = window;
  if (hrtf_filt_front_process(front, 129, ear0, ear1, 256, windows) != 0) return 26;
  if (c64_mult_c64_c64_shift(1, 0, 1, 0, 32) != 1) return 27;

  if (hrtf_filt_back_get_req(0, &req, 1, &bcfg) != 0) return 30;
  if (hrtf_filt_back_static_get_init(NULL, &bh, &bcfg, NULL, 0, 0) != 0) return 31;
  if (hrtf_filt_back_init(&back, 1, &bcfg, back_mem, sizeof back_mem) != 0) return 32;
  if (hrtf_filt_back_scratch_get_init(back, &bcfg, scratch_back, 1) != 0) return 33;
  if (hrtf_filt_back_initialize(back) != 0 || hrtf_filt_back_reset(back) != 0) return 34;
  if (hrtf_filt_back_set(back, 6, &p) != 0 || hrtf_filt_back_get(back, 7, &p) != 0) return 35;
  spectra[0] = ear0;
  spectra[1] = ear1;
  bout.buffer[0] = o0;
  bout.buffer[1] = o1;
  if (hrtf_filt_back_process(back, 96, &bout, 129, spectra) != 0) return 36;
  ksa_crossfade(x, x, x);
  (void)filters;
  return 0;
}
