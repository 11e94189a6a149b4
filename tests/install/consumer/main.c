/* An outside project: includes the installed headers and links the installed library. */
#include <stdio.h>
#include <string.h>

#include <ambifix/ambifix.h>

int main(void) {
  char dst[4];
  const char src[8] = "ambifix";
  if (memscpy(dst, sizeof dst, src, sizeof src) != sizeof dst) return 1;
  if (memcmp(dst, "ambi", 4) != 0) return 2;
  printf("ambifix %d.%d.%d linked\n", AMBIFIX_VERSION_MAJOR, AMBIFIX_VERSION_MINOR, AMBIFIX_VERSION_PATCH);
  return 0;
}
