/* minimp3_driver: decodes an MPEG audio file with minimp3 (a single-header
 * decoder in the public domain, https://github.com/lieff/minimp3) and
 * writes 16-bit PCM to standard output, for the speed benchmark. It reads
 * the file in chunks and decodes frame by frame, the same loop as
 * bench/library_loop.c runs over tembra's library, so that their times and
 * memory compare.
 *
 * minimp3 is not part of this project: the benchmark compiles this file
 * with -I MINIMP3_DIR, the directory holding minimp3.h.
 *
 *     cc -O2 -I "$MINIMP3_DIR" -o minimp3_driver bench/minimp3_driver.c -lm
 *     minimp3_driver STREAM > /dev/null
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MINIMP3_IMPLEMENTATION
#include "minimp3.h"

#define CHUNK_BYTES 16384
/* The longest frame minimp3 decodes (free format included) fits in this. */
#define KEEP_BYTES 4096

int main(int argc, char **argv) {
    static unsigned char buffer[CHUNK_BYTES];
    static mp3dec_t dec;
    mp3d_sample_t pcm[MINIMP3_MAX_SAMPLES_PER_FRAME];
    mp3dec_frame_info_t info;
    FILE *in;
    size_t used = 0, filled = 0;
    int at_end = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: minimp3_driver STREAM > PCM\n");
        return 2;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 1;
    }
    mp3dec_init(&dec);
    for (;;) {
        int samples;
        if (!at_end && filled - used < KEEP_BYTES) {
            memmove(buffer, buffer + used, filled - used);
            filled -= used;
            used = 0;
            filled += fread(buffer + filled, 1, CHUNK_BYTES - filled, in);
            if (filled < CHUNK_BYTES) at_end = 1;
        }
        if (filled == used) break;
        samples = mp3dec_decode_frame(&dec, buffer + used, (int)(filled - used), pcm, &info);
        if (info.frame_bytes == 0) {
            /* Nothing decodable in what is buffered: the end of the data. */
            if (at_end) break;
            used = filled;  /* junk: read on */
            continue;
        }
        used += (size_t)info.frame_bytes;
        if (samples > 0 &&
            fwrite(pcm, sizeof pcm[0], (size_t)(samples * info.channels), stdout) != (size_t)(samples * info.channels)) {
            fprintf(stderr, "minimp3_driver: cannot write the PCM\n");
            return 1;
        }
    }
    if (ferror(in)) {
        perror(argv[1]);
        return 1;
    }
    fclose(in);
    return fflush(stdout) == 0 ? 0 : 1;
}
