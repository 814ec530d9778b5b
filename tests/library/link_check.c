/* Links against the decoder library alone (no ALSA, no thread library) and
   uses its C interface from C. */
#include <stdio.h>
#include <string.h>

#include "tembra/tembra.h"

int main(void) {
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
    return 0;
}
