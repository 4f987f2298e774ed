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
 * - On failure *out_size and *out keep their contents, and so does an
 *   output buffer, but for the bytes a failed call wrote into it, which
 *   are cleared to 0: a caller never sees part of an output. Calls write
 *   straight into the buffer, so success costs no copy of the output.
 *   Only *details (when given) is written on every call.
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
  TOVAN_ERROR_INTERNAL = -7,         /* an internal consistency check failed */
  TOVAN_ERROR_CANCELLED = -8,        /* the caller's progress callback asked to stop */
  TOVAN_ERROR_CHECKSUM = -9          /* a CRC32 section's CRC32 does not match its data */
} tovan_result;

/* A short English description, e.g. "bad data"; never NULL. Any int is
 * allowed: a value that is no tovan_result gives "unknown result". */
TOVAN_API const char* tovan_result_string(int result);

/* The library's version, "MAJOR.MINOR.PATCH", as it was built. */
TOVAN_API const char* tovan_version_string(void);

/* ---- Compression ------------------------------------------------------ */

#define TOVAN_LEVEL_FAST 1
#define TOVAN_LEVEL_BEST 2 /* smaller output, slower */

/* Section flags. */
#define TOVAN_SECTION_STORE 0x1u    /* EFI_NOT_COMPRESSED: the data as it is */
#define TOVAN_SECTION_EXTENDED 0x2u /* always the 13-byte header form */
/* The data in a CRC32 GUID-defined section (GUID
 * FC1BCDB0-7D31-49AA-936A-A4600D9DD083, 28 bytes of header, 32 from 16 MiB
 * of data on) inside the compression section, so that the section decode
 * calls find a damaged byte: the format itself has no checksum. */
#define TOVAN_SECTION_CRC32 0x4u

/* The largest bare stream tovan_compress writes for size input bytes, and the
 * largest section tovan_compress_section writes (with any flags). An out_capacity of at least
 * this never fails with TOVAN_ERROR_OUTPUT_TOO_SMALL. Sizes too large for
 * the format give SIZE_MAX (such inputs are TOVAN_ERROR_INPUT_TOO_LARGE):
 * above 0xFFFFFFFF for a stream, above 0xFFFFFFFF - 13 for a section (a
 * CRC32 section's header lowers that limit for TOVAN_SECTION_CRC32). */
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

/* The choices of tovan_compress_ex. Start from TOVAN_COMPRESS_OPTIONS_INIT
 * and change what you need: options_size tells the library which fields the
 * caller knows, so that later versions can add fields at the end without
 * breaking programs built against this header. */
typedef struct tovan_compress_options {
  /* sizeof(tovan_compress_options) as the caller was compiled. A smaller
   * value is TOVAN_ERROR_ARGUMENT; a larger one is allowed when the bytes
   * beyond the fields this library knows are all 0. */
  size_t options_size;
  int level;      /* TOVAN_LEVEL_FAST or TOVAN_LEVEL_BEST; ignored when storing */
  unsigned flags; /* TOVAN_SECTION_ flags; must be 0 for a bare stream */
  /* Worker threads; 0 takes one per core. The input is compressed in chunks
   * of a fixed size, so the bytes written do not depend on this number; no
   * more threads run than there are chunks (one per 256 KiB of input). */
  unsigned threads;
  /* When not NULL, called on the calling thread after each chunk with the
   * input bytes done and in_size; a nonzero return stops the call with
   * TOVAN_ERROR_CANCELLED (what was written to out is cleared). */
  int (*progress)(void* context, size_t done, size_t total);
  void* progress_context;
} tovan_compress_options;

#define TOVAN_COMPRESS_OPTIONS_INIT \
  { sizeof(tovan_compress_options), TOVAN_LEVEL_BEST, 0u, 0u, NULL, NULL }

/* tovan_compress (section 0) or tovan_compress_section (section nonzero),
 * with every choice in options. The output is written straight into out as
 * it is made; a call that fails (an out_capacity too small, cancelled, out
 * of memory) clears the bytes it wrote there, and stops as soon as the
 * output passes out_capacity. tovan_compress and tovan_compress_section
 * are this call with their level and flags and the other fields of
 * TOVAN_COMPRESS_OPTIONS_INIT. */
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
   * its name ("EFI_SUCCESS", "EFI_NOT_FOUND", ...); NULL when not called.
   * The header calls, which never call it, give the status it answers from
   * the headers alone for a section they refuse, as a decode call would
   * report it. */
  uint64_t status;
  const char* status_name;
  /* Nonzero when a refused input looks like the other kind: a bare stream
   * given to a section call (its CompressedSize is in_size - 8), or to a
   * stream call a compression section whose headers the module accepts. */
  int looks_like_other_kind;
  /* Why the input was refused, e.g. "block 2 at bit 4120: a code-length set
   * is unusable"; empty on success (but for tovan_section_next's trailing
   * garbage). */
  char reason[160];
} tovan_details;

/* The four decompression calls share their checks and their order: the
 * framing is checked against in_size, the declared output against the room
 * (out_capacity: TOVAN_ERROR_OUTPUT_TOO_SMALL; max_output:
 * TOVAN_ERROR_LIMIT) before anything is allocated, then the module's code
 * decodes. details may be NULL. The output is decoded straight into where it
 * is delivered: the caller's out buffer, or the allocation an _alloc call
 * hands back, so a call needs little memory beyond that (the decoder's
 * scratch, a section's copy) and success costs no copy of the output (a
 * CRC32 section's data moves to the front of it). A decode into out that
 * fails clears the bytes it wrote (those it decoded, and at most 16 after
 * them within the declared output); what lies beyond is untouched. */

/* Decodes a bare stream with the module's DecompressStream. A CompressedSize
 * beyond the input is TOVAN_ERROR_DATA; the decoder's refusal is
 * TOVAN_ERROR_DATA with its status (EFI_INVALID_PARAMETER). Bytes after the
 * stream are ignored. */
TOVAN_API tovan_result tovan_decompress(const void* in, size_t in_size, void* out,
                                        size_t out_capacity, size_t* out_size,
                                        tovan_details* details);

/* Decodes a compression section (either header form; not compressed or
 * standard compression) with the module's Decompress. A section that
 * declares more bytes than in_size is TOVAN_ERROR_DATA before the module sees
 * it. The module's refusals map to TOVAN_ERROR_DATA (EFI_INVALID_PARAMETER,
 * EFI_NOT_FOUND) or TOVAN_ERROR_MEMORY (EFI_OUT_OF_RESOURCES). The module
 * decodes a private copy of the declared section, the bytes whose headers
 * the library checked: a buffer that another thread changes during the call
 * gives the output of the headers read once, or an error. Contents that
 * are a CRC32 section (TOVAN_SECTION_CRC32) are checked and delivered
 * without its header: a CRC32 that does not match is TOVAN_ERROR_CHECKSUM,
 * a malformed CRC32 section (its DataOffset, size or GUID damaged, bytes
 * after it) TOVAN_ERROR_DATA, each with the module's EFI_SUCCESS and the
 * reason. Bytes after the section are not read (tovan_section_next tells
 * what they are). */
TOVAN_API tovan_result tovan_decompress_section(const void* in, size_t in_size, void* out,
                                                size_t out_capacity, size_t* out_size,
                                                tovan_details* details);

/* The same, with the output in memory the library allocates: on success *out
 * holds *out_size bytes (never NULL, even for 0 bytes), to be released with
 * tovan_free. */
TOVAN_API tovan_result tovan_decompress_alloc(const void* in, size_t in_size, size_t max_output,
                                              void** out, size_t* out_size, tovan_details* details);
TOVAN_API tovan_result tovan_decompress_section_alloc(const void* in, size_t in_size,
                                                      size_t max_output, void** out,
                                                      size_t* out_size, tovan_details* details);

/* Releases what an _alloc call returned; NULL is allowed. */
TOVAN_API void tovan_free(void* buffer);

/* The most 4096-byte pages the module's Decompress allocates from the PEI
 * page allocator for a section whose headers declare output_size bytes of
 * output (tovan_info's output_size): the decoder's scratch and the output
 * buffer, which it never frees. A platform that plans its PEI memory, or a
 * PEI stand-in that lends the module pages, needs this many for the section
 * to decode (a not-compressed section takes fewer: no scratch). A size above
 * 0xFFFFFFFF, which no section declares, gives the budget of 0xFFFFFFFF,
 * the largest there is. (Since version 1.1.) */
TOVAN_API uint32_t tovan_section_page_budget(uint64_t output_size);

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
  uint8_t section_type;         /* TOVAN_SECTION_TYPE_COMPRESSION */
  uint8_t compression_type;     /* TOVAN_NOT_COMPRESSED or TOVAN_STANDARD_COMPRESSION */
  uint32_t uncompressed_length; /* as the header declares it */
  uint32_t payload_size;        /* section_size - header_size */
  /* Stream header: of a bare stream, or of a standard section's payload. */
  int has_stream_header;
  uint32_t compressed_size;
  uint32_t decoded_size;
  /* The bytes the module produces when it succeeds: decoded_size, or
   * uncompressed_length for a not-compressed section; the room a decode
   * call needs. A section decode call delivers as many, or 28 or 32 fewer
   * when they are a CRC32 section. */
  uint32_t output_size;
} tovan_info;

/* Reads the header fields without decoding. TOVAN_ERROR_DATA, with the
 * reason in details (which may be NULL), for input that the decompression
 * calls refuse from its headers alone: too short for them, sizes beyond the
 * input, and for a section what the module refuses before decoding (another
 * section type, an unknown compression type, a payload that cannot hold its
 * stream or its stored bytes). *info is written on success only. */
TOVAN_API tovan_result tovan_stream_info(const void* in, size_t in_size, tovan_info* info,
                                         tovan_details* details);
TOVAN_API tovan_result tovan_section_info(const void* in, size_t in_size, tovan_info* info,
                                          tovan_details* details);

/* ---- Several sections in one input ------------------------------------ */

/* Sections lie back to back as in an FFS file: each starts on a 4-byte
 * boundary, and the bytes before it are padding of 0x00 or 0xFF. What
 * follows a section is one of: */
#define TOVAN_FOLLOWS_NOTHING 0 /* the end of the input, maybe after padding */
#define TOVAN_FOLLOWS_SECTION 1 /* a compression section header starts at *next */
#define TOVAN_FOLLOWS_GARBAGE 2 /* the bytes from *next on are neither padding nor a section */

/* What follows the section at the start of in: *follows is a TOVAN_FOLLOWS_
 * value and *next the offset where the next section or the trailing
 * garbage starts (in_size for TOVAN_FOLLOWS_NOTHING); for garbage, the
 * reason in details says so. The section's headers are checked as
 * tovan_section_info checks them: input it refuses gets the same result
 * and details here, and *next and *follows are then not written. (Since
 * version 1.1.) */
TOVAN_API tovan_result tovan_section_next(const void* in, size_t in_size, size_t* next,
                                          int* follows, tovan_details* details);

#ifdef __cplusplus
}
#endif

#endif /* TOVAN_TOVAN_H_ */
