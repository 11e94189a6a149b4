/* ambifix: export macro, C linkage helpers and version. */
#ifndef AMBIFIX_API_H
#define AMBIFIX_API_H

#include <stddef.h>
#include <stdint.h>

#define AMBIFIX_VERSION_MAJOR 0
#define AMBIFIX_VERSION_MINOR 1
#define AMBIFIX_VERSION_PATCH 0

#if defined(AMBIFIX_BUILDING)
#define AMBIFIX_API __attribute__((visibility("default")))
#else
#define AMBIFIX_API
#endif

/* Alignment of a record field, in C99 and C++ alike. */
#define AMBIFIX_ALIGNED(n) __attribute__((aligned(n)))

#ifdef __cplusplus
#define AMBIFIX_BEGIN_C extern "C" {
#define AMBIFIX_END_C }
#else
#define AMBIFIX_BEGIN_C
#define AMBIFIX_END_C
#endif

#endif
