/* library_loop: the decoding loop of a program that embeds tembra's decoder
 * library, for the benchmark's memory figures: reads a file in chunks,
 * pushes them into a feed of the C interface, decodes it frame by frame and
 * writes 16-bit PCM to standard output. bench/minimp3_driver.c runs the same loop over
 * minimp3.
 *
 *     library_loop STREAM > /dev/null
 */
#include <stdio.h>
#include <stdlib.h>

#include <tembra/tembra.h>

#define CHUNK_BYTES 16384

int main(int argc, char **argv) {
    static unsigned char chunk[CHUNK_BYTES];
    tembra_feed *feed;
    FILE *in;

    if (argc != 2) {
        fprintf(stderr, "usage: library_loop STREAM > PCM\n");
        return 2;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 1;
    }
    feed = tembra_feed_new();
    if (feed == NULL) {
        fprintf(stderr, "library_loop: out of memory\n");
        return 1;
    }
    for (;;) {
        const short *pcm;
        size_t samples, values;
        const int status = tembra_feed_decode(feed, &pcm, &samples);
        if (status == TEMBRA_NEED_MORE_DATA) {
            const size_t got = fread(chunk, 1, sizeof chunk, in);
            if (got == 0) {
                tembra_feed_end(feed);
            } else if (tembra_feed_push(feed, chunk, got) != TEMBRA_ERROR_NONE) {
                fprintf(stderr, "library_loop: out of memory\n");
                return 1;
            }
            continue;
        }
        if (status == TEMBRA_NO_FRAME || status == TEMBRA_CHANNELS_CHANGED || status == TEMBRA_RATE_CHANGED) break;
        values = samples * (size_t)tembra_feed_frame_info(feed)->channels;
        if (values > 0 && fwrite(pcm, sizeof pcm[0], values, stdout) != values) {
            fprintf(stderr, "library_loop: cannot write the PCM\n");
            return 1;
        }
    }
    tembra_feed_free(feed);
    if (ferror(in)) {
        perror(argv[1]);
        return 1;
    }
    fclose(in);
    return fflush(stdout) == 0 ? 0 : 1;
}
