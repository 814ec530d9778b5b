/* c_decode_loop: decodes a whole file with the library's stream interface
 * and prints the samples per channel. The C baseline of
 * bench/python_bench.py: by default into a buffer of 64 Ki samples that is
 * reused; with "whole", into one buffer for the whole stream, sized from
 * the stream's length and advised into huge pages as tembra.decode() does
 * with its array, which is then the same work less Python.
 *
 *     c_decode_loop FILE [s16|f32] [whole]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <tembra/tembra.h>

#define BLOCK 65536

int main(int argc, char **argv) {
    static short pcm16[BLOCK * 2];
    static float pcm32[BLOCK * 2];
    int error = 0;
    int f32 = argc > 2 && strcmp(argv[2], "f32") == 0;
    int whole = argc > 3 && strcmp(argv[3], "whole") == 0;
    unsigned long long total = 0;
    size_t n;
    tembra_file *f;
    tembra_stream_info info;

    if (argc < 2) {
        fprintf(stderr, "usage: c_decode_loop FILE [s16|f32] [whole]\n");
        return 2;
    }
    f = tembra_open_path(argv[1], &error);
    if (f == NULL) {
        fprintf(stderr, "c_decode_loop: %s: %s\n", argv[1], tembra_error_text(error));
        return 1;
    }
    if (whole) {
        /* Room for the stream and one sample more, so that one call reads
           it all and says where it ended. */
        void *all;
        size_t room;
        tembra_get_info(f, &info);
        room = (size_t)info.total_samples + 1;
        all = malloc(room * (size_t)info.channels * (f32 ? sizeof(float) : sizeof(short)));
        if (all == NULL) {
            fprintf(stderr, "c_decode_loop: out of memory\n");
            return 1;
        }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        {
            uintptr_t begin = ((uintptr_t)all + 4095) / 4096 * 4096;
            uintptr_t end = ((uintptr_t)all + room * (size_t)info.channels * (f32 ? 4 : 2)) / 4096 * 4096;
            if (end > begin) madvise((void *)begin, end - begin, MADV_HUGEPAGE);
        }
#endif
        total = f32 ? tembra_read_f32(f, all, room) : tembra_read_s16(f, all, room);
        free(all);
    } else {
        for (;;) {
            n = f32 ? tembra_read_f32(f, pcm32, BLOCK) : tembra_read_s16(f, pcm16, BLOCK);
            total += n;
            if (n < BLOCK) break;
        }
    }
    error = tembra_file_error(f);
    tembra_close(f);
    if (error != TEMBRA_ERROR_NONE) {
        fprintf(stderr, "c_decode_loop: %s: %s\n", argv[1], tembra_error_text(error));
        return 1;
    }
    printf("%llu\n", total);
    return 0;
}
