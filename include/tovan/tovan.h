// SPDX-License-Identifier: BSD-2-Clause-Patent
/* libtovan: the UEFI standard compression format and PI compression sections.
 *
 * Compression runs the project's encoder. Decompression runs the
 * decompression PEIM's own code: bare streams go through its decoder,
 * sections through its Decompress service on a host stand-in for the PEI
 * Foundation. Every call is reentrant and may run on many threads at once;
 * the library keeps no state between calls.
 *
 * Conventions of every call:
 * - A NULL pointer is allowed only where its size is 0.
 * - On failure nothing the caller owns is changed: output buffers,
 *   *out_size and *out keep their contents. Only *details (when given) is
 *   written on every call.
 * - Nothing is read past in + in_size and nothing is written past
 *   out + out_capacity.
 */
#ifndef TOVAN_TOVAN_H_
#define TOVAN_TOVAN_H_

#include <stddef.h>
#include <stdint.h>

#include "tovan/tovan_version.h"

#if defined(__GNUC__)
#define TOVAN_API __attribute__((visibility("default")))
#else
#define TOVAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  TOVAN_OK = 0,
  TOVAN_ERROR_DATA = -1,             /* malformed, truncated or refused input */
  TOVAN_ERROR_OUTPUT_TOO_SMALL = -2, /* the output does not fit out_capacity */
  TOVAN_ERROR_ARGUMENT = -3,         /* a NULL pointer, an unknown level or flag */
  TOVAN_ERROR_MEMORY = -4,           /* an allocation failed */
  TOVAN_ERROR_INPUT_TOO_LARGE = -5,  /* beyond the format's 32-bit sizes */
  TOVAN_ERROR_LIMIT = -6,            /* the output would exceed max_output */
  TOVAN_ERROR_INTERNAL = -7          /* an internal consistency check failed */
} tovan_result;

/* A short English description, e.g. "bad data"; never NULL. */
TOVAN_API const char* tovan_result_string(tovan_result result);

/* The library's version, "MAJOR.MINOR.PATCH", as it was built. */
TOVAN_API const char* tovan_version_string(void);

/* ---- Compression ------------------------------------------------------ */

#define TOVAN_LEVEL_FAST 1
#define TOVAN_LEVEL_BEST 2 /* smaller output, slower */

/* Section flags. */
#define TOVAN_SECTION_STORE 0x1u    /* EFI_NOT_COMPRESSED: the data as it is */
#define TOVAN_SECTION_EXTENDED 0x2u /* always the 13-byte header form */

/* The largest bare stream tovan_compress writes for size input bytes, and the
 * largest section tovan_compress_section writes. An out_capacity of at least
 * this never fails with TOVAN_ERROR_OUTPUT_TOO_SMALL. */
TOVAN_API size_t tovan_compress_bound(size_t size);
TOVAN_API size_t tovan_compress_section_bound(size_t size);

/* A bare stream: the 8-byte header (CompressedSize, DecodedSize) and the
 * bitstream. in_size is at most 0xFFFFFFFF. */
TOVAN_API tovan_result tovan_compress(const void* in, size_t in_size, void* out,
                                      size_t out_capacity, size_t* out_size, int level);

/* An EFI_SECTION_COMPRESSION section: standard compression at level, or with
 * TOVAN_SECTION_STORE not compressed (level is then ignored). The normal
 * 9-byte header is used whenever the section fits its 24-bit Size, unless
 * TOVAN_SECTION_EXTENDED asks for the 13-byte form. */
TOVAN_API tovan_result tovan_compress_section(const void* in, size_t in_size, void* out,
                                              size_t out_capacity, size_t* out_size, int level,
                                              unsigned flags);

/* The choices of tovan_compress_ex. */
typedef struct tovan_compress_options {
  int level;      /* TOVAN_LEVEL_FAST or TOVAN_LEVEL_BEST; ignored when storing */
  unsigned flags; /* TOVAN_SECTION_ flags; must be 0 for a bare stream */
  /* Worker threads; 0 takes one per core. The input is compressed in chunks
   * of a fixed size, so the bytes written do not depend on this number; no
   * more threads run than there are chunks (one per 256 KiB of input). */
  unsigned threads;
} tovan_compress_options;

/* tovan_compress (section 0) or tovan_compress_section (section nonzero),
 * with every choice in options. tovan_compress and tovan_compress_section
 * are this call with threads 0. */
TOVAN_API tovan_result tovan_compress_ex(const void* in, size_t in_size, void* out,
                                         size_t out_capacity, size_t* out_size, int section,
                                         const tovan_compress_options* options);

/* ---- Decompression ---------------------------------------------------- */

/* What the module's code answered, and why an input was refused. */
typedef struct tovan_details {
  /* Nonzero when the module's code ran (DecompressStream for streams,
   * Decompress for sections); 0 when the library refused the input first. */
  int module_called;
  /* The EFI_STATUS it returned, in the 64-bit encoding (error bit 63), and
   * its name ("EFI_SUCCESS", "EFI_NOT_FOUND", ...); NULL when not called. */
  uint64_t status;
  const char* status_name;
  /* Why the input was refused, e.g. "block 2 at bit 4120: a code-length set
   * is unusable"; empty on success. */
  char reason[160];
} tovan_details;

/* Decodes a bare stream with the module's DecompressStream. A DecodedSize
 * above out_capacity is TOVAN_ERROR_OUTPUT_TOO_SMALL before anything is
 * decoded; a CompressedSize beyond the input is TOVAN_ERROR_DATA. Bytes after
 * the stream are ignored. */
TOVAN_API tovan_result tovan_decompress(const void* in, size_t in_size, void* out,
                                        size_t out_capacity, size_t* out_size);

/* Decodes a compression section (either header form; not compressed or
 * standard compression) with the module's Decompress. A section that
 * declares more bytes than in_size is TOVAN_ERROR_DATA before the module sees
 * it; an output above out_capacity is TOVAN_ERROR_OUTPUT_TOO_SMALL before
 * anything is allocated. The module's refusals map to TOVAN_ERROR_DATA
 * (EFI_INVALID_PARAMETER, EFI_NOT_FOUND) or TOVAN_ERROR_MEMORY
 * (EFI_OUT_OF_RESOURCES). details may be NULL. */
TOVAN_API tovan_result tovan_decompress_section(const void* in, size_t in_size, void* out,
                                                size_t out_capacity, size_t* out_size,
                                                tovan_details* details);

/* The same, with the output in memory the library allocates: on success *out
 * holds *out_size bytes (never NULL, even for 0 bytes), to be released with
 * tovan_free. An output above max_output is TOVAN_ERROR_LIMIT before
 * anything is allocated. details may be NULL. */
TOVAN_API tovan_result tovan_decompress_alloc(const void* in, size_t in_size, size_t max_output,
                                              void** out, size_t* out_size, tovan_details* details);
TOVAN_API tovan_result tovan_decompress_section_alloc(const void* in, size_t in_size,
                                                      size_t max_output, void** out,
                                                      size_t* out_size, tovan_details* details);

/* Releases what an _alloc call returned; NULL is allowed. */
TOVAN_API void tovan_free(void* buffer);

/* ---- Header fields ---------------------------------------------------- */

#define TOVAN_SECTION_TYPE_COMPRESSION 0x01
#define TOVAN_NOT_COMPRESSED 0x00
#define TOVAN_STANDARD_COMPRESSION 0x01

typedef struct tovan_info {
  /* Section header; all 0 for a bare stream. */
  int is_section;
  int extended;                 /* the 13-byte header form (Size is 0xFFFFFF) */
  uint32_t header_size;         /* 9 or 13 */
  uint32_t section_size;        /* Size, or ExtendedSize in the extended form */
  uint8_t section_type;         /* TOVAN_SECTION_TYPE_COMPRESSION when served */
  uint8_t compression_type;     /* TOVAN_NOT_COMPRESSED, TOVAN_STANDARD_COMPRESSION, ... */
  uint32_t uncompressed_length; /* as the header declares it */
  uint32_t payload_size;        /* section_size - header_size, 0 when smaller */
  /* Stream header: of a bare stream, or of a standard section's payload. */
  int has_stream_header;
  uint32_t compressed_size;
  uint32_t decoded_size;
  /* Nonzero when the declared sizes lie inside the input: the section's size,
   * the stream's CompressedSize and, for a stored section, its
   * uncompressed_length inside the payload. */
  int sizes_consistent;
  /* The bytes decompression produces when it succeeds: decoded_size, or
   * uncompressed_length for a not-compressed section. */
  uint32_t output_size;
} tovan_info;

/* Read the header fields without decoding. TOVAN_ERROR_DATA when the input is
 * too short for the header: 8 bytes for a stream, 9 or 13 for a section (the
 * stream header of a section is read when its payload holds one). */
TOVAN_API tovan_result tovan_stream_info(const void* in, size_t in_size, tovan_info* info);
TOVAN_API tovan_result tovan_section_info(const void* in, size_t in_size, tovan_info* info);

#ifdef __cplusplus
}
#endif

#endif /* TOVAN_TOVAN_H_ */
