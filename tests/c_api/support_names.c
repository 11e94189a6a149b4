/* Compiled as C99: the support header is plain C and its names link from the shared library. */
#include <string.h>

#include "ambifix/ambifix.h"

int main(void) {
  unsigned char src[16], dst[16];
  uintptr_t cursor = 0;
  static unsigned char pool[3 * 4096];
  void *a, *b, *c, *d;
  memset(src, 7, sizeof src);
  if (memscpy(dst, 10, src, 16) != 10) return 1;
  if (memsmove(dst, 16, src, 10) != 10) return 2;
  smm_init(&cursor, pool);
  a = smm_malloc(&cursor, 1);
  b = smm_calloc(&cursor, 3, 5);
  c = smm_malloc_4kaligned(&cursor, 8);
  d = smm_calloc_4kaligned(&cursor, 1, 8);
  if (a != (void *)pool || b != (void *)(pool + 8) || c == NULL || d == NULL) return 3;
  if (smm_malloc_size(1) != 8 || smm_calloc_size(3, 5) != 16) return 4;
  if (smm_calloc_size_4kaligned(1, 4096) != 8192) return 5;
  return 0;
}
