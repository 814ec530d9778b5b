/* c_decode_loop: decodes a whole file with the library's stream interface
 * into a buffer that is reused, and prints the samples per channel. The C
 * baseline of bench/python_bench.py: the same work as tembra.decode() less
 * Python and the array.
 *
 *     c_decode_loop FILE [f32]
 */
#include <stdio.h>
#include <string.h>

#include <tembra/tembra.h>

#define BLOCK 65536

int main(int argc, char **argv) {
    static short pcm16[BLOCK * 2];
    static float pcm32[BLOCK * 2];
    int error = 0;
    int f32 = argc > 2 && strcmp(argv[2], "f32") == 0;
    unsigned long long total = 0;
    size_t n;
    tembra_file *f;

    if (argc < 2) {
        fprintf(stderr, "usage: c_decode_loop FILE [f32]\n");
        return 2;
    }
    f = tembra_open_path(argv[1], &error);
    if (f == NULL) {
        fprintf(stderr, "c_decode_loop: %s: %s\n", argv[1], tembra_error_text(error));
        return 1;
    }
    for (;;) {
        n = f32 ? tembra_read_f32(f, pcm32, BLOCK) : tembra_read_s16(f, pcm16, BLOCK);
        total += n;
        if (n < BLOCK) break;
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
