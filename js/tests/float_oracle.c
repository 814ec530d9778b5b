/* The C library's float output, for the JavaScript package's tests: writes
 * the samples of a stream as raw little-endian float32, interleaved.
 *
 *     float_oracle [--frames] [--channels N] [--gain G] [--no-gapless] FILE
 *
 * By default through the stream interface (tembra_read_f32), as decode()
 * reads; with --frames frame by frame (tembra_decode_frame_f32), as the
 * Decoder does. N: 0 both, 1 left, 2 right, 3 mono. Exit code 0, or 1 when
 * the stream cannot be opened.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tembra/tembra.h>

static unsigned char *read_all(const char *path, size_t *size) {
    FILE *in = fopen(path, "rb");
    if (in == NULL) return NULL;
    size_t capacity = 1 << 16, used = 0;
    unsigned char *data = malloc(capacity);
    for (;;) {
        if (used == capacity) {
            capacity *= 2;
            data = realloc(data, capacity);
        }
        size_t n = fread(data + used, 1, capacity - used, in);
        if (n == 0) break;
        used += n;
    }
    fclose(in);
    *size = used;
    return data;
}

int main(int argc, char **argv) {
    int frames = 0, channels = 0, gapless = 1;
    float gain = 32768.0f;
    const char *path = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--frames") == 0) frames = 1;
        else if (strcmp(argv[i], "--no-gapless") == 0) gapless = 0;
        else if (strcmp(argv[i], "--channels") == 0 && i + 1 < argc) channels = atoi(argv[++i]);
        else if (strcmp(argv[i], "--gain") == 0 && i + 1 < argc) gain = (float)atof(argv[++i]);
        else path = argv[i];
    }
    size_t size = 0;
    unsigned char *data = path != NULL ? read_all(path, &size) : NULL;
    if (data == NULL) {
        fprintf(stderr, "usage: float_oracle [--frames] [--channels N] [--gain G] [--no-gapless] FILE\n");
        return 2;
    }
    static float pcm[TEMBRA_MAX_SAMPLES_PER_FRAME * 8];
    if (frames) {
        tembra_decoder *dec = tembra_decoder_new();
        tembra_decoder_set_channels(dec, (tembra_channels)channels);
        tembra_decoder_set_gain(dec, gain);
        tembra_decoder_set_gapless(dec, gapless);
        tembra_decoder_set_end_of_input(dec, 1);
        size_t at = 0;
        for (;;) {
            tembra_frame_info info;
            int n = tembra_decode_frame_f32(dec, data + at, size - at, pcm, &info);
            if (info.status == TEMBRA_CHANNELS_CHANGED || info.status == TEMBRA_RATE_CHANGED) break;
            if (n > 0) fwrite(pcm, sizeof(float) * (size_t)info.channels, (size_t)n, stdout);
            if (info.frame_bytes == 0) break;
            at += (size_t)info.frame_bytes;
        }
        tembra_decoder_free(dec);
    } else {
        int error;
        tembra_file *f = tembra_open_memory(data, size, &error);
        if (f == NULL) return 1;
        tembra_set_channels(f, (tembra_channels)channels);
        tembra_set_gain(f, gain);
        tembra_set_gapless(f, gapless);
        tembra_stream_info info;
        tembra_get_info(f, &info);
        size_t n;
        while ((n = tembra_read_f32(f, pcm, 4096)) > 0) fwrite(pcm, sizeof(float) * (size_t)info.channels, n, stdout);
        tembra_close(f);
    }
    free(data);
    return 0;
}
