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
/* While at least this much is buffered (or the file has ended), a call
   always sees a whole frame, and the first frame of a free-format stream
   the headers after it by which its length is measured. */
#define REFILL_BELOW TEMBRA_FREE_FORMAT_READ_AHEAD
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

/* Moves the unused bytes to the front of the buffer and reads more behind
   them; sets *at_end when the file has no more. */
static int refill(FILE *in, unsigned char *buffer, size_t *used, size_t *filled, int *at_end) {
    size_t room, got;
    memmove(buffer, buffer + *used, *filled - *used);
    *filled -= *used;
    *used = 0;
    room = CHUNK_BYTES - *filled;
    got = fread(buffer + *filled, 1, room, in);
    *filled += got;
    if (got < room) {
        if (ferror(in)) return -1;
        *at_end = 1;
    }
    return 0;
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
    static unsigned char buffer[CHUNK_BYTES];
    short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
    tembra_frame_info info;
    tembra_decoder *dec;
    FILE *in, *out;
    size_t used = 0, filled = 0;
    int at_end = 0, rate = 0, channels = 0, format_changed = 0;
    unsigned long data_bytes = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: decode_to_wav input.mp3 output.wav\n");
        return EXIT_FAILURE;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL) return fail("cannot open", argv[1]);
    out = fopen(argv[2], "wb");
    if (out == NULL) return fail("cannot create", argv[2]);
    dec = tembra_decoder_new();
    if (dec == NULL) return fail_and_remove("out of memory decoding", argv[1], out, argv[2]);

    /* Room for the header, written when the format and length are known. */
    if (write_wav_header(out, 0, 0, 0) != 0) return fail_and_remove("cannot write", argv[2], out, argv[2]);

    for (;;) {
        int samples;
        if (!at_end && filled - used < REFILL_BELOW &&
            refill(in, buffer, &used, &filled, &at_end) != 0)
            return fail_and_remove("cannot read", argv[1], out, argv[2]);

        tembra_decoder_set_end_of_input(dec, at_end);
        samples = tembra_decode_frame(dec, buffer + used, filled - used, pcm, &info);
        if (info.frame_bytes == 0 && info.status == TEMBRA_NEED_MORE_DATA && !at_end &&
            filled - used < CHUNK_BYTES) {
            /* The decoder cannot decide before more of the file is read. */
            if (refill(in, buffer, &used, &filled, &at_end) != 0)
                return fail_and_remove("cannot read", argv[1], out, argv[2]);
            continue;
        }
        if (info.frame_bytes == 0) {
            /* The end of the data, a cut last frame, something that is no
               frame (such as a trailing tag), or a frame that changes the
               format: the stream ends here. A change of format is an error,
               as in the player: the file keeps what came before it. */
            if (info.status == TEMBRA_CHANNELS_CHANGED || info.status == TEMBRA_RATE_CHANGED) {
                fprintf(stderr, "decode_to_wav: %s: %s\n", argv[1], tembra_status_text(info.status));
                format_changed = 1;
            }
            break;
        }
        used += (size_t)info.frame_bytes;
        if (samples == 0) continue;  /* e.g. a skipped frame; see info.status */

        rate = info.sample_rate;
        channels = info.channels;
        if (data_bytes > 0xFFFFFFFFUL - 36 - 2UL * TEMBRA_MAX_SAMPLES_PER_FRAME) {
            fprintf(stderr, "decode_to_wav: %s: longer than a WAV file can hold, cut short\n", argv[1]);
            break;
        }
        if (write_samples(out, pcm, samples * channels) != 0)
            return fail_and_remove("cannot write", argv[2], out, argv[2]);
        data_bytes += 2UL * (unsigned long)(samples * channels);
    }
    tembra_decoder_free(dec);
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
