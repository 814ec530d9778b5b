/* stream_to_wav: prints an MPEG audio file's facts, duration and tags, and
 * writes a time range of it to a 16-bit PCM WAV file through the stream
 * interface of the tembra decoder library.
 *
 *     stream_to_wav [--start M:SS] [--length SECONDS] input.mp3 [output.wav]
 *
 * Without output.wav only the facts are printed. --start takes seconds
 * ("83.5") or minutes and seconds ("1:23.5"); the range is cut sample-exact.
 *
 * Build: cc stream_to_wav.c $(pkg-config --cflags --libs --static tembra)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tembra/tembra.h>

#define WAV_HEADER_BYTES 44
#define BLOCK 4096

static void put_le16(unsigned char *p, unsigned long v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

static void put_le32(unsigned char *p, unsigned long v) {
    put_le16(p, v & 0xFFFF);
    put_le16(p + 2, (v >> 16) & 0xFFFF);
}

/* Called twice by main(): first with a size of 0 to hold the place, then over the same 44 bytes
   once the amount of sound is known. */
static int write_wav_header(FILE *out, int rate, int channels, unsigned long data_bytes) {
    unsigned char h[WAV_HEADER_BYTES];
    memcpy(h, "RIFF", 4);
    /* The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 bytes of header, plus
       the samples. */
    put_le32(h + 4, 36 + data_bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);
    put_le16(h + 22, (unsigned long)channels);
    put_le32(h + 24, (unsigned long)rate);
    /* Bytes per second: 44100 Hz in two channels gives 44100 * 2 * 2 = 176400. */
    put_le32(h + 28, (unsigned long)rate * (unsigned long)channels * 2);
    put_le16(h + 32, (unsigned long)channels * 2);
    put_le16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put_le32(h + 40, data_bytes);
    return fwrite(h, 1, WAV_HEADER_BYTES, out) == WAV_HEADER_BYTES ? 0 : -1;
}

/* Seconds from "SS", "SS.s", "M:SS" or "H:MM:SS"; -1 when malformed. */
static double parse_time(const char *text) {
    double total = 0.0;
    const char *p = text;
    for (;;) {
        char *end;
        const double part = strtod(p, &end);
        /* strtod() leaves end at p when it finds no number, so an empty text or an empty part, as
           in "1:", is malformed. */
        if (end == p || part < 0) return -1.0;
        /* Each colon moves what came before it up by a factor of 60: "1:23.5" gives 1, then 1 * 60
           + 23.5 = 83.5. */
        total = total * 60.0 + part;
        if (*end == '\0') return total;
        if (*end != ':') return -1.0;
        p = end + 1;
    }
}

/* A tag the file lacks is NULL and prints no line. */
static void print_tag(const char *name, const char *value) {
    if (value != NULL) printf("%-8s %s\n", name, value);
}

static void print_facts(tembra_file *f) {
    /* Indexed by info.mode; the mask with 3 at the use keeps the index inside these four entries. */
    static const char *const modes[] = {"stereo", "joint stereo", "dual channel", "single channel"};
    tembra_stream_info info;
    const tembra_tags *tags = tembra_get_tags(f);
    tembra_get_info(f, &info);
    printf("MPEG-%s Layer %d, %d Hz, %s, %d kbit/s%s%s\n",
           info.version == 1 ? "1" : info.version == 2 ? "2" : "2.5", info.layer, info.sample_rate,
           modes[info.mode & 3], info.bitrate_kbps, info.vbr ? " (VBR)" : "", info.crc ? ", checksums" : "");
    if (info.has_info_frame)
        printf("information frame: encoder delay %d, padding %d\n", info.encoder_delay, info.encoder_padding);
    printf("duration %.3f s (%llu samples%s)\n", info.duration, info.total_samples,
           info.total_samples_exact ? "" : ", estimated");
    print_tag("title", tags->title);
    print_tag("artist", tags->artist);
    print_tag("album", tags->album);
    print_tag("date", tags->date);
    print_tag("track", tags->track);
    print_tag("genre", tags->genre);
    print_tag("comment", tags->comment);
    if (tags->picture != NULL)
        printf("picture  %s, %lu bytes\n", tags->picture_mime ? tags->picture_mime : "?",
               (unsigned long)tags->picture_size);
}

int main(int argc, char **argv) {
    double start = 0.0, length = -1.0;
    const char *input = NULL, *output = NULL;
    int i;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--start") == 0 && i + 1 < argc) {
            start = parse_time(argv[++i]);
        } else if (strcmp(argv[i], "--length") == 0 && i + 1 < argc) {
            length = parse_time(argv[++i]);
            if (length < 0) start = -1.0;
        } else if (input == NULL) {
            input = argv[i];
        } else if (output == NULL) {
            output = argv[i];
        } else {
            /* A third file name clears input, so that the test below prints the usage. */
            input = NULL;
            break;
        }
    }
    if (input == NULL || start < 0) {
        fprintf(stderr, "usage: %s [--start M:SS] [--length SECONDS] input.mp3 [output.wav]\n", argv[0]);
        return 2;
    }

    int error;
    tembra_file *f = tembra_open_path(input, &error);
    if (f == NULL) {
        fprintf(stderr, "%s: %s\n", input, tembra_error_text(error));
        return 1;
    }
    print_facts(f);
    if (output == NULL) {
        tembra_close(f);
        return 0;
    }

    tembra_stream_info info;
    tembra_get_info(f, &info);
    /* Adding 0.5 before the cast rounds to the nearest sample: 1.00002 s at 44100 Hz is 44100.882,
       which becomes 44101. */
    const unsigned long long first = (unsigned long long)(start * info.sample_rate + 0.5);
    /* Without --length the largest value stands for no limit, and the loop ends at the first short
       read instead. */
    unsigned long long wanted = length < 0 ? (unsigned long long)-1
                                           : (unsigned long long)(length * info.sample_rate + 0.5);
    /* Seeking comes before the output is opened, so a start that is refused does not empty an
       existing file. */
    if ((error = tembra_seek(f, first)) != 0) {
        fprintf(stderr, "%s: --start: %s\n", input, tembra_error_text(error));
        tembra_close(f);
        return 1;
    }
    FILE *out = fopen(output, "wb");
    if (out == NULL) {
        perror(output);
        tembra_close(f);
        return 1;
    }
    unsigned long data_bytes = 0;
    /* The sizes are still unknown; this header makes the samples begin at byte 44. */
    int failed = write_wav_header(out, info.sample_rate, info.channels, 0) != 0;
    short pcm[BLOCK * 2];
    while (!failed && wanted > 0) {
        /* The last block is cut to what is left: 10000 wanted samples are read as 4096, 4096 and
           1808. */
        const size_t ask = wanted < BLOCK ? (size_t)wanted : BLOCK;
        const size_t n = tembra_read_s16(f, pcm, ask);
        const size_t values = n * (size_t)info.channels;
        /* WAV is little-endian. */
        unsigned char bytes[BLOCK * 2 * 2];
        size_t k;
        /* Going through unsigned short keeps the 16-bit pattern of negative samples: -2 becomes
           0xFFFE, stored as FE FF. */
        for (k = 0; k < values; ++k) put_le16(bytes + 2 * k, (unsigned long)(unsigned short)pcm[k]);
        if (fwrite(bytes, 2, values, out) != values) failed = 1;
        data_bytes += (unsigned long)(values * 2);
        wanted -= n;
        /* Fewer samples than asked for means that the stream ended or failed; tembra_file_error()
           below tells which. */
        if (n < ask) break;
    }
    if (tembra_file_error(f) != TEMBRA_ERROR_NONE)
        fprintf(stderr, "%s: %s\n", input, tembra_error_text(tembra_file_error(f)));
    /* Skipped after a failed write; otherwise the first header is overwritten in place with the
       real data size. */
    if (!failed) failed = fseek(out, 0, SEEK_SET) != 0 || write_wav_header(out, info.sample_rate, info.channels, data_bytes) != 0;
    /* Buffered output may reach the disk only here, so a failed close counts as a failed write. */
    if (fclose(out) != 0) failed = 1;
    if (failed) fprintf(stderr, "%s: cannot write\n", output);
    printf("wrote %.3f s to %s\n", (double)data_bytes / 2 / info.channels / info.sample_rate, output);
    tembra_close(f);
    return failed ? 1 : 0;
}
