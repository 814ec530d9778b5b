/* decode_to_wav: decodes an MPEG-1 audio file (Layer I, II or III) to a
 * 16-bit PCM WAV file with the tembra decoder library.
 *
 *     decode_to_wav input.mp3 output.wav
 *
 * Build: cc decode_to_wav.c $(pkg-config --cflags --libs tembra)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tembra/tembra.h>

#define CHUNK_BYTES 65536
#define WAV_HEADER_BYTES 44

static void put_le16(unsigned char *p, unsigned long v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

static void put_le32(unsigned char *p, unsigned long v) {
    put_le16(p, v & 0xFFFF);
    put_le16(p + 2, (v >> 16) & 0xFFFF);
}

/* The canonical 44-byte header of a PCM WAV file holding data_bytes of
   16-bit samples. */
static int write_wav_header(FILE *out, int rate, int channels, unsigned long data_bytes) {
    unsigned char h[WAV_HEADER_BYTES];
    memcpy(h, "RIFF", 4);
    put_le32(h + 4, 36 + data_bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);                                   /* fmt chunk size */
    put_le16(h + 20, 1);                                    /* PCM */
    put_le16(h + 22, (unsigned long)channels);
    put_le32(h + 24, (unsigned long)rate);
    put_le32(h + 28, (unsigned long)rate * (unsigned long)channels * 2); /* bytes per second */
    put_le16(h + 32, (unsigned long)channels * 2);          /* bytes per sample frame */
    put_le16(h + 34, 16);                                   /* bits per sample */
    memcpy(h + 36, "data", 4);
    put_le32(h + 40, data_bytes);
    return fwrite(h, 1, sizeof h, out) == sizeof h ? 0 : -1;
}

/* WAV samples are little-endian whatever the machine. */
static int write_samples(FILE *out, const short *pcm, int count) {
    unsigned char bytes[2 * TEMBRA_MAX_SAMPLES_PER_FRAME];
    int i;
    for (i = 0; i < count; ++i) put_le16(bytes + 2 * i, (unsigned long)(unsigned short)pcm[i]);
    return fwrite(bytes, 2, (size_t)count, out) == (size_t)count ? 0 : -1;
}

static int fail(const char *what, const char *name) {
    fprintf(stderr, "decode_to_wav: %s %s\n", what, name);
    return EXIT_FAILURE;
}

/* As fail(), and the output file, which holds no usable sound, is removed. */
static int fail_and_remove(const char *what, const char *name, FILE *out, const char *out_name) {
    fclose(out);
    remove(out_name);
    return fail(what, name);
}

int main(int argc, char **argv) {
    static unsigned char chunk[CHUNK_BYTES];
    const short *pcm;
    size_t samples;
    tembra_feed *feed;
    FILE *in, *out;
    int rate = 0, channels = 0, format_changed = 0;
    unsigned long data_bytes = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: decode_to_wav input.mp3 output.wav\n");
        return EXIT_FAILURE;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL) return fail("cannot open", argv[1]);
    out = fopen(argv[2], "wb");
    if (out == NULL) return fail("cannot create", argv[2]);
    feed = tembra_feed_new();
    if (feed == NULL) return fail_and_remove("out of memory decoding", argv[1], out, argv[2]);

    /* Room for the header, written when the format and length are known. */
    if (write_wav_header(out, 0, 0, 0) != 0) return fail_and_remove("cannot write", argv[2], out, argv[2]);

    for (;;) {
        const int status = tembra_feed_decode(feed, &pcm, &samples);
        if (status == TEMBRA_NEED_MORE_DATA) {
            /* The file is read as the decoder asks for more. */
            const size_t got = fread(chunk, 1, sizeof chunk, in);
            if (ferror(in)) return fail_and_remove("cannot read", argv[1], out, argv[2]);
            if (got == 0) {
                tembra_feed_end(feed);
            } else if (tembra_feed_push(feed, chunk, got) != TEMBRA_ERROR_NONE) {
                return fail_and_remove("out of memory decoding", argv[1], out, argv[2]);
            }
            continue;
        }
        if (status == TEMBRA_NO_FRAME) break;
        if (status == TEMBRA_CHANNELS_CHANGED || status == TEMBRA_RATE_CHANGED) {
            /* A change of format is an error, as in the player: the file
               keeps what came before it. */
            fprintf(stderr, "decode_to_wav: %s: %s\n", argv[1], tembra_status_text(status));
            format_changed = 1;
            break;
        }
        if (samples == 0) continue;  /* e.g. a skipped frame; see the status */

        rate = tembra_feed_frame_info(feed)->sample_rate;
        channels = tembra_feed_frame_info(feed)->channels;
        if (data_bytes > 0xFFFFFFFFUL - 36 - 2UL * TEMBRA_MAX_SAMPLES_PER_FRAME) {
            fprintf(stderr, "decode_to_wav: %s: longer than a WAV file can hold, cut short\n", argv[1]);
            break;
        }
        if (write_samples(out, pcm, (int)samples * channels) != 0)
            return fail_and_remove("cannot write", argv[2], out, argv[2]);
        data_bytes += 2UL * (unsigned long)samples * (unsigned long)channels;
    }
    tembra_feed_free(feed);
    fclose(in);

    if (rate == 0) return fail_and_remove("no audio decoded from", argv[1], out, argv[2]);
    if (fseek(out, 0, SEEK_SET) != 0 || write_wav_header(out, rate, channels, data_bytes) != 0) {
        return fail_and_remove("cannot write", argv[2], out, argv[2]);
    }
    if (fclose(out) != 0) {
        remove(argv[2]);
        return fail("cannot write", argv[2]);
    }
    return format_changed ? EXIT_FAILURE : EXIT_SUCCESS;
}
