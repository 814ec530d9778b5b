/* library_loop: the decoding loop of a program that embeds tembra's decoder
 * library, for the benchmark's memory figures: reads a file in chunks,
 * decodes it frame by frame through the C interface and writes 16-bit PCM
 * to standard output. bench/minimp3_driver.c runs the same loop over
 * minimp3.
 *
 *     library_loop STREAM > /dev/null
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tembra/tembra.h>

#define CHUNK_BYTES 16384

int main(int argc, char **argv) {
    static unsigned char buffer[CHUNK_BYTES];
    short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
    tembra_frame_info info;
    tembra_decoder *dec;
    FILE *in;
    size_t used = 0, filled = 0;
    int at_end = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: library_loop STREAM > PCM\n");
        return 2;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 1;
    }
    dec = tembra_decoder_new();
    if (dec == NULL) {
        fprintf(stderr, "library_loop: out of memory\n");
        return 1;
    }
    for (;;) {
        int samples;
        /* Keep at least the read-ahead a free-format first frame needs. */
        if (!at_end && filled - used < TEMBRA_FREE_FORMAT_READ_AHEAD) {
            memmove(buffer, buffer + used, filled - used);
            filled -= used;
            used = 0;
            filled += fread(buffer + filled, 1, CHUNK_BYTES - filled, in);
            if (filled < CHUNK_BYTES) at_end = 1;
        }
        tembra_decoder_set_end_of_input(dec, at_end);
        samples = tembra_decode_frame(dec, buffer + used, filled - used, pcm, &info);
        if (info.frame_bytes == 0) {
            if (info.status == TEMBRA_NEED_MORE_DATA && !at_end) {
                /* The decoder cannot decide before more is read. */
                memmove(buffer, buffer + used, filled - used);
                filled -= used;
                used = 0;
                filled += fread(buffer + filled, 1, CHUNK_BYTES - filled, in);
                if (filled < CHUNK_BYTES) at_end = 1;
                continue;
            }
            break;
        }
        used += (size_t)info.frame_bytes;
        if (samples > 0 &&
            fwrite(pcm, sizeof pcm[0], (size_t)(samples * info.channels), stdout) != (size_t)(samples * info.channels)) {
            fprintf(stderr, "library_loop: cannot write the PCM\n");
            return 1;
        }
    }
    tembra_decoder_free(dec);
    if (ferror(in)) {
        perror(argv[1]);
        return 1;
    }
    fclose(in);
    return fflush(stdout) == 0 ? 0 : 1;
}
