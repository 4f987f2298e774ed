// SPDX-License-Identifier: BSD-2-Clause-Patent
/* A user of the installed libtovan: packs a message into a compression
 * section and reads it back through the decompression module's own code.
 *   cc roundtrip.c $(pkg-config --cflags --libs tovan) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tovan/tovan.h>

int main(void) {
  const char message[] = "firmware volumes, firmware volumes, firmware volumes";
  size_t packed_size = 0, size = 0;
  void *packed = malloc(tovan_compress_section_bound(sizeof message)), *plain = NULL;
  tovan_details details;
  /* Options start from their defaults, so that a later header's fields
   * keep theirs. */
  tovan_compress_options options = TOVAN_COMPRESS_OPTIONS_INIT;
  options.threads = 2;
  tovan_result r =
      tovan_compress_ex(message, sizeof message, packed,
                        tovan_compress_section_bound(sizeof message), &packed_size, 1, &options);
  if (r == TOVAN_OK)
    r = tovan_decompress_section_alloc(packed, packed_size, 1 << 20, &plain, &size, &details);
  if (r != TOVAN_OK || size != sizeof message || memcmp(plain, message, size) != 0) {
    fprintf(stderr, "libtovan %s: %s\n", tovan_version_string(), tovan_result_string(r));
    return 1;
  }
  printf("libtovan %s: %zu bytes in a %zu-byte section, back through %s\n", tovan_version_string(),
         size, packed_size, details.status_name);
  tovan_free(plain);
  free(packed);
  return 0;
}
