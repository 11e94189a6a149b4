/* ambifix: support services: bounded memory copy, block allocation, Native Profiler. */
#ifndef AMBIFIX_SUPPORT_H
#define AMBIFIX_SUPPORT_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

/* Copies min(dst_size, src_size) bytes from src to dst (no overlap) and returns that count. */
AMBIFIX_API size_t memscpy(void *dst, size_t dst_size, const void *src, size_t src_size);
/* As memscpy, but the areas may overlap. */
AMBIFIX_API size_t memsmove(void *dst, size_t dst_size, const void *src, size_t src_size);

/* Block allocator over one caller-owned area; the cursor holds the address of the next free byte.
   Sizes round up to 8 bytes; the pool has no recorded end, size it with the *_size functions. */
/* Stores base in *cursor; does nothing for a null cursor. */
AMBIFIX_API void smm_init(uintptr_t *cursor, void *base);
/* Bytes that smm_malloc(n) consumes: n rounded up to 8. */
AMBIFIX_API size_t smm_malloc_size(size_t size);
/* Bytes that smm_calloc(count, size) consumes: count * size rounded up to 8. */
AMBIFIX_API size_t smm_calloc_size(size_t count, size_t size);
/* Bytes to reserve for smm_calloc_4kaligned(count, size): twice the product rounded up to 4096. */
AMBIFIX_API size_t smm_calloc_size_4kaligned(size_t count, size_t size);
/* Returns the cursor and advances it by size rounded up to 8; null for a null cursor. */
AMBIFIX_API void *smm_malloc(uintptr_t *cursor, size_t size);
/* Returns the cursor rounded up to 4096 and moves the cursor past the block; null for a null cursor. */
AMBIFIX_API void *smm_malloc_4kaligned(uintptr_t *cursor, size_t size);
/* As smm_malloc for count * size bytes, cleared; null (nothing written) for a block at address 0. */
AMBIFIX_API void *smm_calloc(uintptr_t *cursor, size_t count, size_t size);
/* As smm_calloc with the block at the cursor rounded up to 4096. */
AMBIFIX_API void *smm_calloc_4kaligned(uintptr_t *cursor, size_t count, size_t size);

/* Native Profiler: hardware cycle and instruction counts and monotonic time of a repeated
   stretch of code; reports go to standard output. The record is private to the profiler. */
typedef struct NpProfiler NpProfiler;
/* New record from the heap, or null; initialise it with NpInitialize. No fixed-point data. */
AMBIFIX_API NpProfiler *NpCreate(void);
/* Releases the record and closes its counters; null is ignored. No fixed-point data. */
AMBIFIX_API void NpDestroy(NpProfiler *profiler);
/* Resets the statistics and opens the counters; 1 when both opened, else 0. Rate in Hz (float). */
AMBIFIX_API int32_t NpInitialize(NpProfiler *profiler, const char *name, float iterations_per_second);
/* Reads the clock and arms the counters. Times in microseconds (double). */
AMBIFIX_API void NpStart(NpProfiler *profiler);
/* Disarms the counters and folds the iteration in; prints a line if print != 0. Times in us. */
AMBIFIX_API void NpStop(NpProfiler *profiler, int32_t print);
/* Prints averages, extremes and their iterations. Times in ms, MCPS at the reference rate. */
AMBIFIX_API void NpReportSummary(NpProfiler *profiler);

AMBIFIX_END_C

#endif
