/* Links against the decoder library alone (no ALSA, no thread library, no
   C++ runtime: it is built with the C compiler) and uses its C interface
   from C. With a stream file as argument it also decodes that, frame by
   frame from memory, and prints the number of samples. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tembra/tembra.h"

static int decode_file(const char *path) {
    short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
    tembra_frame_info info;
    unsigned char *data;
    long size;
    size_t offset = 0;
    unsigned long samples = 0;
    tembra_decoder *dec;
    FILE *in = fopen(path, "rb");
    if (in == NULL) return 4;
    if (fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) <= 0 || fseek(in, 0, SEEK_SET) != 0) {
        fclose(in);
        return 4;
    }
    data = malloc((size_t)size);
    if (data == NULL || fread(data, 1, (size_t)size, in) != (size_t)size) {
        free(data);
        fclose(in);
        return 4;
    }
    fclose(in);
    dec = tembra_decoder_new();
    if (dec == NULL) {
        free(data);
        return 1;
    }
    tembra_decoder_set_end_of_input(dec, 1);
    for (;;) {
        samples += (unsigned long)tembra_decode_frame(dec, data + offset, (size_t)size - offset, pcm, &info);
        if (info.frame_bytes == 0) break;
        offset += (size_t)info.frame_bytes;
    }
    tembra_decoder_free(dec);
    free(data);
    printf("%s: %lu samples\n", path, samples);
    return samples > 0 ? 0 : 5;
}

int main(int argc, char **argv) {
    static const unsigned char cut[] = {0xFF, 0xFD, 0xA4};
    short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
    tembra_frame_info info;
    tembra_decoder *dec = tembra_decoder_new();
    int samples;
    if (dec == NULL) return 1;
    tembra_decoder_set_channels(dec, TEMBRA_CHANNELS_MONO_MIX);
    tembra_decoder_set_gain(dec, 16384.0f);
    samples = tembra_decode_frame(dec, cut, sizeof cut, pcm, &info);
    tembra_decoder_free(dec);
    if (samples != 0 || info.frame_bytes != 0 || info.status != TEMBRA_NEED_MORE_DATA) return 2;
    if (strcmp(tembra_status_text(TEMBRA_NEED_MORE_DATA), tembra_status_text(TEMBRA_OK)) == 0) return 3;
    printf("tembra %s\n", tembra_version());
    return argc > 1 ? decode_file(argv[1]) : 0;
}
