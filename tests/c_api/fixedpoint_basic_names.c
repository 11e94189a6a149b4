/* Compiled as C99: every basic fixed-point operation and the overflow flag link from C. */
#include <stddef.h>

#include "ambifix/ambifix.h"

/* Takes the address of each basic operation so that the program has to resolve the names, then
   checks a few results and the behaviour of the overflow flag. The flag checks run in a fixed
   order, because each one depends on the state of giOverflow and giOldOverflow left by the one
   before. */
typedef void (*any_fn)(void);

/* The casts give functions of different signatures one element type. The entries are only compared
   with NULL; calling one through this type would be undefined behaviour. */
static const any_fn basic_ops[] = {
    (void (*)(void))ARM_s16_saturate_s32,
    (void (*)(void))ARM_s32_saturate_s64,
    (void (*)(void))ARM_s16_round_s32_sat,
    (void (*)(void))ARM_s16_extract_s32_l,
    (void (*)(void))ARM_s16_extract_s32_h,
    (void (*)(void))s16_extract_s64_h_rnd,
    (void (*)(void))s16_extract_s64_h_sat,
    (void (*)(void))s32_deposit_s16_l,
    (void (*)(void))s32_deposit_s16_h,
    (void (*)(void))ARM_s32_add_s32_s32_sat,
    (void (*)(void))ARM_s32_sub_s32_s32_sat,
    (void (*)(void))ARM_s16_add_s16_s16_sat,
    (void (*)(void))ARM_s16_sub_s16_s16_sat,
    (void (*)(void))s16_add_s16_s16_sat,
    (void (*)(void))s16_sub_s16_s16_sat,
    (void (*)(void))ARM_s32_neg_s32_sat,
    (void (*)(void))ARM_u16_abs_s16_sat,
    (void (*)(void))u32_abs_s32_sat,
    (void (*)(void))ARM_s32_shl_s32_sat,
    (void (*)(void))ARM_s32_shr_s32_sat,
    (void (*)(void))ARM_s16_shl_s16_sat,
    (void (*)(void))ARM_s16_shr_s16_sat,
    (void (*)(void))s32_shl_s32_rnd_sat,
    (void (*)(void))L_shift_r,
    (void (*)(void))s16_shl_s16_sat_rnd,
    (void (*)(void))s32_accu_asr_s32_imm5,
    (void (*)(void))s32_accu_asl_s32_imm5,
    (void (*)(void))ARM_s16_norm_s32,
    (void (*)(void))ARM_s16_norm_s16,
    (void (*)(void))s16_norm_s64,
    (void (*)(void))cl0,
    (void (*)(void))s32_cl0_s32,
    (void (*)(void))s32_cl1_s32,
    (void (*)(void))s32_cl0_s64,
    (void (*)(void))s32_cl1_s64,
    (void (*)(void))s32_bitrev_s32,
    (void (*)(void))ARM_s32_mult_s16_s16,
    (void (*)(void))ARM_s32_mult_s16_u16,
    (void (*)(void))ARM_u32_mult_u16_u16,
    (void (*)(void))ARM_s32_mult_s16_s16_shift_sat,
    (void (*)(void))s16_mult_s16_s16_shift_sat,
    (void (*)(void))ARM_s32_mult_s32_s16_rnd_sat,
    (void (*)(void))s32_mls_s32_s16_sat,
    (void (*)(void))s32_mult_s32_s32_rnd_sat,
    (void (*)(void))ARM_s64_mult_s32_s32,
    (void (*)(void))ARM_s64_mult_s32_s16,
    (void (*)(void))u64_mult_u32_u32,
    (void (*)(void))s64_mult_s16_s16_shift,
    (void (*)(void))s64_mult_s16_u16_shift,
    (void (*)(void))s64_mult_u16_u16_shift,
    (void (*)(void))s64_mult_s32_s16_shift,
    (void (*)(void))s64_mult_s32_u16_shift,
    (void (*)(void))s64_mult_u32_s16_shift,
    (void (*)(void))s64_mult_s32_u32_shift,
    (void (*)(void))s64_mult_s32_s32_shift,
    (void (*)(void))s64_mult_lp_s32_s32_shift,
    (void (*)(void))s64_mult_lp_s32_u32_shift,
    (void (*)(void))s64_mac_s32_s32,
    (void (*)(void))s64_mac_s64_s16_s16_s1,
    (void (*)(void))s64_mac_s64_s16_s16_shift,
    (void (*)(void))s64_mac_s64_s16_s16_shift_sat,
    (void (*)(void))s32_mac_s32_s32_s1_sat,
    (void (*)(void))s32_mac_s32_s32_s1_rnd_sat,
    (void (*)(void))s32_mac_s32_s16_s16_sat,
    (void (*)(void))s32_msu_s32_s16_s16_sat,
    (void (*)(void))s16_mac_s32_s16_s16_sat_rnd,
    (void (*)(void))s16_msu_s32_s16_s16_sat_rnd,
    (void (*)(void))isOverflow,
    (void (*)(void))setOverflow,
    (void (*)(void))clearOverflow,
    (void (*)(void))popOverflow,
    (void (*)(void))changed,
    (void (*)(void))change_if_valid};

/* Exit code 1 stands for a null address, and 2 to 8 for the first failed value check. */
int main(void) {
  size_t i;
  for (i = 0; i < sizeof basic_ops / sizeof basic_ops[0]; ++i)
    if (basic_ops[i] == NULL) return 1;
  if (ARM_s32_add_s32_s32_sat(0x7FFFFFFF, 1) != 0x7FFFFFFF) return 2;
  /* With 15 fractional bits, 1 * 16384 is exactly one half, and the rounding takes it up to 1. */
  if (ARM_s32_mult_s32_s16_rnd_sat(1, 16384) != 1) return 3;
  /* The expected count is 31, not the 63 redundant sign bits that -1 has in 64 bits. */
  if (s16_norm_s64(-1) != 31) return 4;
  /* A shift argument of 32 leaves the product unscaled: -2 * 3 stays -6. */
  if (s64_mult_s32_s32_shift(-2, 3, 32) != -6) return 5;
  /* Starts from a clear flag, so that the 1 read next can come only from the call on INT32_MIN. */
  giOverflow = 0;
  /* The magnitude 2^31 does not fit in int32_t, so it is clamped and the flag raised. The flag is
     read after the call because || evaluates from left to right. */
  if (u32_abs_s32_sat(INT32_MIN) != INT32_MAX || isOverflow() != 1 || giOverflow != 1) return 6;
  /* Clearing returns the old flag, 1, and keeps it in giOldOverflow while the current flag drops
     to 0. */
  if (clearOverflow() != 1 || giOldOverflow != 1 || isOverflow() != 0) return 7;
  /* Popping returns the current flag, 0, and brings the saved 1 back. */
  if (popOverflow() != 0 || isOverflow() != 1) return 8;
  giOverflow = 0;
  giOldOverflow = 0;
  return 0;
}
