/* A minimal C99 host: one engine, one fourth-order input, a turning head, binaural and stereo.
 * Every result code is checked; the program exits non-zero on the first unexpected one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ambifix/ambifix.h>

#define FRAME 96
#define CHANNELS 25

static int check(uint32_t got, uint32_t want, const char *what) {
  if (got != want) {
    fprintf(stderr, "minimal_host: %s returned %u, expected %u\n", what, (unsigned)got, (unsigned)want);
    return 0;
  }
  return 1;
}

/* Orientation payload: size word, then the four Q31 words. */
typedef struct {
  uint32_t size;
  int32_t p[4];
} orientation;

int main(void) {
  /* 1. Size the engine for one input slot. */
  ksa_amb_engine_cfg cfg = {sizeof(ksa_amb_engine_cfg), 1, FRAME, 48000, 4, 0, 1, 0, 0, 0};
  ksa_amb_mem_req req = {sizeof(ksa_amb_mem_req), 0, 0, 0};
  if (!check(ksa_amb_get_req(0, &req, KSA_AMB_CFG_KIND_ENGINE, &cfg), KSA_AMB_OK, "ksa_amb_get_req"))
    return 1;

  /* 2. The host owns the memory: 8-byte aligned blocks of the reported sizes. */
  void *static_mem = malloc(req.static_size);
  void *scratch_mem = malloc(req.scratch_size);
  if (static_mem == NULL || scratch_mem == NULL) return 1;
  ksa_amb_handle engine = NULL;
  if (!check(ksa_amb_init(&engine, KSA_AMB_CFG_KIND_ENGINE, &cfg, static_mem, req.static_size), KSA_AMB_OK,
             "ksa_amb_init"))
    return 1;
  ksa_amb_mem_block scratch = {sizeof(ksa_amb_mem_block), req.scratch_size, scratch_mem};
  if (!check(ksa_amb_set(engine, KSA_AMB_PARAM_SCRATCH, &scratch), KSA_AMB_OK, "engine scratch")) return 1;

  /* 3. One fourth-order input in slot 0, with its own static memory and scratch. */
  ksa_amb_input_cfg icfg = {sizeof(ksa_amb_input_cfg), 0, CHANNELS, 0, 0, 48000, 4, 0, 1};
  ksa_amb_mem_req ireq = {sizeof(ksa_amb_mem_req), 0, 0, 0};
  if (!check(ksa_amb_input_get_req(engine, 0, &ireq, KSA_AMB_CFG_KIND_INPUT, &icfg), KSA_AMB_OK,
             "ksa_amb_input_get_req"))
    return 1;
  void *input_mem = malloc(ireq.static_size);
  void *input_scratch = malloc(ireq.scratch_size);
  if (input_mem == NULL || input_scratch == NULL) return 1;
  if (!check(ksa_amb_input_add(engine, 0, KSA_AMB_CFG_KIND_INPUT, &icfg, input_mem, ireq.static_size),
             KSA_AMB_OK, "ksa_amb_input_add"))
    return 1;
  ksa_amb_mem_block iscratch = {sizeof(ksa_amb_mem_block), ireq.scratch_size, input_scratch};
  if (!check(ksa_amb_input_set(engine, 0, KSA_AMB_INPUT_PARAM_SCRATCH, &iscratch), KSA_AMB_OK,
             "input scratch"))
    return 1;
  /* Unity gain (Q28) makes the input Playing, fading in over ten frames. */
  if (!check(ksa_amb_input_gain(engine, 0, 0x10000000), KSA_AMB_OK, "ksa_amb_input_gain")) return 1;

  /* 4. The frame loop. */
  static int32_t in[FRAME * CHANNELS];
  static int32_t out[2 * FRAME];
  ksa_amb_in_desc in_desc;
  ksa_amb_out_desc out_desc;
  memset(&in_desc, 0, sizeof in_desc);
  memset(&out_desc, 0, sizeof out_desc);
  in_desc.buffers[0] = in;
  out_desc.buffer = out;
  int64_t energy = 0;
  for (int frame = 0; frame < 60; ++frame) {
    /* A source in front: channel 0 and the x dipole (channel 3) of an SN3D plane wave. */
    for (int n = 0; n < FRAME; ++n) {
      const int32_t s = ((frame * FRAME + n) % 48 < 24) ? 0x04000000 : -0x04000000;
      memset(&in[n * CHANNELS], 0, CHANNELS * sizeof(int32_t));
      in[n * CHANNELS + 0] = s;
      in[n * CHANNELS + 3] = s;
    }
    /* The head turns a little every frame (Q31 quaternion words, see docs/api.md). */
    orientation head = {sizeof(orientation), {0, 0x00800000 * (frame % 16), 0, 0x7FFF0000}};
    if (!check(ksa_amb_set(engine, KSA_AMB_PARAM_HEAD_ROTATION, &head), KSA_AMB_OK, "head rotation"))
      return 1;
    if (frame == 20 || frame == 40) {
      ksa_amb_payload mode = {8, {frame == 20 ? 0u : 1u, 0, 0, 0}};
      if (!check(ksa_amb_set(engine, KSA_AMB_PARAM_RENDER_MODE, &mode), KSA_AMB_OK, "render mode")) return 1;
    }
    if (!check(ksa_amb_process(engine, KSA_AMB_OUT_KIND, &out_desc, KSA_AMB_IN_KIND, &in_desc), KSA_AMB_OK,
               "ksa_amb_process"))
      return 1;
    for (int i = 0; i < 2 * FRAME; ++i) energy += (int64_t)(out[i] >> 16) * (out[i] >> 16);
  }
  ksa_amb_payload mode = {8, {0, 0, 0, 0}};
  if (!check(ksa_amb_get(engine, KSA_AMB_PARAM_RENDER_MODE, &mode), KSA_AMB_OK, "get render mode")) return 1;
  if (mode.words[0] != 1) return 1;

  /* 5. Removing the input leaves nothing to render: the host supplies silence itself. */
  if (!check(ksa_amb_input_remove(engine, 0), KSA_AMB_OK, "ksa_amb_input_remove")) return 1;
  if (!check(ksa_amb_process(engine, KSA_AMB_OUT_KIND, &out_desc, KSA_AMB_IN_KIND, &in_desc),
             KSA_AMB_NOTHING_TO_RENDER, "ksa_amb_process after removal"))
    return 1;

  /* No teardown call: the engine ends when its memory is freed. */
  free(input_scratch);
  free(input_mem);
  free(scratch_mem);
  free(static_mem);
  if (energy == 0) {
    fprintf(stderr, "minimal_host: the output was silent\n");
    return 1;
  }
  printf("minimal_host: 60 frames rendered, binaural -> stereo -> binaural\n");
  return 0;
}
