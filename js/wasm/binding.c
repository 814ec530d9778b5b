/* The WebAssembly side of the JavaScript package: a thin layer over the
 * library's C interface that hands JavaScript flat numbers and planar
 * buffers instead of structs.
 *
 * Whole streams (decode(), info()) go through the stream interface over
 * memory; the push decoder (Decoder) through the frame interface, fed the
 * bytes as they arrive. Every buffer is allocated here or by JavaScript
 * through malloc, and every failure is a return value: nothing here
 * aborts the module.
 */
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

#include <tembra/tembra.h>

#define EXPORT(name) __attribute__((export_name(#name))) name

/* Samples per channel one read or one decode call gives at most: 64 frames. */
#define BLOCK_SAMPLES (64 * 1152)

/* Interleaved pairs into one array per channel: n frames. */
static void deinterleave(const float *pcm, size_t n, float *left, float *right) {
    size_t k = 0;
#ifdef __wasm_simd128__
    /* Four frames at a time: two vectors of pairs into one of each channel. */
    for (; k + 4 <= n; k += 4) {
        const v128_t a = wasm_v128_load(pcm + 2 * k), b = wasm_v128_load(pcm + 2 * k + 4);
        wasm_v128_store(left + k, wasm_i32x4_shuffle(a, b, 0, 2, 4, 6));
        wasm_v128_store(right + k, wasm_i32x4_shuffle(a, b, 1, 3, 5, 7));
    }
#endif
    for (; k < n; ++k) {
        left[k] = pcm[2 * k];
        right[k] = pcm[2 * k + 1];
    }
}

/* ---- whole streams ---------------------------------------------------- */

typedef struct {
    tembra_file *file;
    int channels;              /* of the output */
    float *planar[2];          /* BLOCK_SAMPLES each */
    void *interleaved;         /* BLOCK_SAMPLES * 2 floats or shorts */
} whole;

void EXPORT(tw_whole_close)(whole *w) {
    if (w == NULL) return;
    tembra_close(w->file);
    free(w->planar[0]);
    free(w->planar[1]);
    free(w->interleaved);
    free(w);
}

/* Opens data[0..size) (which must outlive the handle) with the library's
   settings; NULL with *error set on failure. scan: read every header first
   so that the length is exact. */
whole *EXPORT(tw_whole_open)(const void *data, size_t size, int channels, float gain, int gapless,
                             int scan, int *error) {
    whole *w = calloc(1, sizeof *w);
    if (w == NULL) {
        *error = TEMBRA_ERROR_MEMORY;
        return NULL;
    }
    w->file = tembra_open_memory(data, size, error);
    if (w->file == NULL) {
        free(w);
        return NULL;
    }
    int status = tembra_set_channels(w->file, (tembra_channels)channels);
    if (status == 0) status = tembra_set_gain(w->file, gain);
    if (status == 0) status = tembra_set_gapless(w->file, gapless);
    if (status == 0 && scan) status = tembra_scan(w->file);
    tembra_stream_info info;
    if (status == 0) status = tembra_get_info(w->file, &info);
    if (status == 0) {
        w->channels = info.channels;
        w->interleaved = malloc(BLOCK_SAMPLES * 2 * sizeof(float));
        w->planar[0] = malloc(BLOCK_SAMPLES * sizeof(float));
        w->planar[1] = malloc(BLOCK_SAMPLES * sizeof(float));
        if (w->interleaved == NULL || w->planar[0] == NULL || w->planar[1] == NULL)
            status = TEMBRA_ERROR_MEMORY;
    }
    if (status != 0) {
        tw_whole_close(w);
        *error = status;
        return NULL;
    }
    return w;
}

/* The stream's facts as numbers, in this order (js/src/core.js reads them). */
int EXPORT(tw_whole_info)(whole *w, double *out) {
    tembra_stream_info i;
    int status = tembra_get_info(w->file, &i);
    if (status != 0) return status;
    const double values[] = {
        i.sample_rate, i.channels, i.stream_channels, i.layer, i.version, i.mode,
        i.emphasis, i.copyright, i.original, i.crc, i.bitrate_kbps, i.vbr,
        i.encoder_delay, i.encoder_padding, i.has_info_frame, (double)i.total_samples,
        i.total_samples_exact, i.duration,
    };
    memcpy(out, values, sizeof values);
    return (int)(sizeof values / sizeof values[0]);
}

/* Tag field k (0 title, 1 artist, 2 album, 3 date, 4 track, 5 genre,
   6 comment, 7 the picture's MIME type): UTF-8 or NULL. */
const char *EXPORT(tw_whole_tag)(whole *w, int k) {
    const tembra_tags *t = tembra_get_tags(w->file);
    const char *fields[] = {t->title, t->artist, t->album, t->date,
                            t->track, t->genre,  t->comment, t->picture_mime};
    return k >= 0 && k < 8 ? fields[k] : NULL;
}

const unsigned char *EXPORT(tw_whole_picture)(whole *w, size_t *size) {
    const tembra_tags *t = tembra_get_tags(w->file);
    *size = t->picture_size;
    return t->picture;
}

/* Reads up to BLOCK_SAMPLES samples per channel: as float, split into
   tw_whole_planar(w, 0) and (w, 1); or as int16, interleaved at
   tw_whole_interleaved(w). Fewer at the end or on an error
   (tembra_file_error). */
size_t EXPORT(tw_whole_read_f32)(whole *w) {
    float *pcm = w->interleaved;
    size_t n = tembra_read_f32(w->file, pcm, BLOCK_SAMPLES);
    if (w->channels == 1) {
        memcpy(w->planar[0], pcm, n * sizeof(float));
    } else {
        deinterleave(pcm, n, w->planar[0], w->planar[1]);
    }
    return n;
}

size_t EXPORT(tw_whole_read_s16)(whole *w) {
    return tembra_read_s16(w->file, w->interleaved, BLOCK_SAMPLES);
}

float *EXPORT(tw_whole_planar)(whole *w, int channel) { return w->planar[channel]; }
void *EXPORT(tw_whole_interleaved)(whole *w) { return w->interleaved; }
int EXPORT(tw_whole_error)(whole *w) { return tembra_file_error(w->file); }

/* ---- the push decoder ------------------------------------------------- */

/* The statuses of damaged frames met during one call, for the caller's
   list of errors (the first MAX_EVENTS; the count is kept for all). */
#define MAX_EVENTS 64

typedef struct {
    tembra_decoder *dec;
    int as_float;
    unsigned char *input;      /* bytes not yet used */
    size_t input_size, input_capacity;
    int ended;                 /* NO_FRAME, a format change, or the end settled */
    int format_changed;        /* 0, or the status that stopped the stream */
    int channels, sample_rate; /* of the output, once a frame was decoded */
    unsigned long long frames, bytes_used;
    float *planar[2];          /* BLOCK_SAMPLES each (float output) */
    short *interleaved;        /* BLOCK_SAMPLES * 2 (int16 output) */
    size_t samples;            /* in the output buffers */
    int event_count;
    int events[MAX_EVENTS][3]; /* status, frame number, byte offset of the call */
} pusher;

void EXPORT(tw_push_free)(pusher *p) {
    if (p == NULL) return;
    tembra_decoder_free(p->dec);
    free(p->input);
    free(p->planar[0]);
    free(p->planar[1]);
    free(p->interleaved);
    free(p);
}

pusher *EXPORT(tw_push_new)(int as_float, int channels, float gain, int gapless) {
    pusher *p = calloc(1, sizeof *p);
    if (p == NULL) return NULL;
    p->as_float = as_float;
    p->dec = tembra_decoder_new();
    if (as_float) {
        p->planar[0] = malloc(BLOCK_SAMPLES * sizeof(float));
        p->planar[1] = malloc(BLOCK_SAMPLES * sizeof(float));
    } else {
        p->interleaved = malloc(BLOCK_SAMPLES * 2 * sizeof(short));
    }
    if (p->dec == NULL || (as_float ? p->planar[0] == NULL || p->planar[1] == NULL : p->interleaved == NULL)) {
        tw_push_free(p);
        return NULL;
    }
    tembra_decoder_set_channels(p->dec, (tembra_channels)channels);
    tembra_decoder_set_gain(p->dec, gain);
    tembra_decoder_set_gapless(p->dec, gapless);
    return p;
}

/* Room for size more input bytes: where to write them, NULL when out of
   memory. The bytes count once tw_push_commit(p, size) is called. */
unsigned char *EXPORT(tw_push_room)(pusher *p, size_t size) {
    if (size > p->input_capacity - p->input_size) {
        size_t wanted = p->input_size + size, capacity = p->input_capacity ? p->input_capacity : 65536;
        while (capacity < wanted) {
            if (capacity > (size_t)-1 / 2) return NULL;
            capacity *= 2;
        }
        unsigned char *grown = realloc(p->input, capacity);
        if (grown == NULL) return NULL;
        p->input = grown;
        p->input_capacity = capacity;
    }
    return p->input + p->input_size;
}

void EXPORT(tw_push_commit)(pusher *p, size_t size) { p->input_size += size; }

/* A damaged frame: its status, its number in the stream (from 0) and the
   stream offset where it starts. */
static void note_event(pusher *p, int status, unsigned long long start) {
    if (p->event_count < MAX_EVENTS) {
        p->events[p->event_count][0] = status;
        p->events[p->event_count][1] = (int)p->frames;
        p->events[p->event_count][2] = (int)start;
    }
    ++p->event_count;
}

/* Decodes frames from the buffered input until it runs out (1), or the
   output buffers are full (0: call again after taking the output), or the
   stream has ended (2). at_end: no more input will come. The output of the
   call is tw_push_samples(p) samples per channel. */
int EXPORT(tw_push_decode)(pusher *p, int at_end) {
    p->samples = 0;
    p->event_count = 0;
    if (p->ended) return 2;
    tembra_decoder_set_end_of_input(p->dec, at_end);
    size_t used = 0;
    int result = 1;
    float f32[TEMBRA_MAX_SAMPLES_PER_FRAME];
    for (;;) {
        if (p->samples + 1152 > BLOCK_SAMPLES) {
            result = 0;
            break;
        }
        tembra_frame_info info;
        int n;
        if (p->as_float) {
            n = tembra_decode_frame_f32(p->dec, p->input + used, p->input_size - used, f32, &info);
        } else {
            n = tembra_decode_frame(p->dec, p->input + used, p->input_size - used,
                                    p->interleaved + p->samples * (size_t)(p->channels ? p->channels : 2), &info);
        }
        used += (size_t)info.frame_bytes;
        const unsigned long long start = p->bytes_used + (unsigned long long)(info.junk_bytes + info.tag_bytes);
        p->bytes_used += (unsigned long long)info.frame_bytes;
        int status = info.status;
        if (status == TEMBRA_NO_FRAME) {
            p->ended = 1;
            result = 2;
            break;
        }
        if (status == TEMBRA_CHANNELS_CHANGED || status == TEMBRA_RATE_CHANGED) {
            p->ended = 1;
            p->format_changed = status;
            result = 2;
            break;
        }
        if (status == TEMBRA_NEED_MORE_DATA) {
            if (info.frame_bytes == 0) {
                if (at_end) {
                    p->ended = 1;
                    result = 2;
                }
                break;
            }
            continue;
        }
        if (status != TEMBRA_OK && status != TEMBRA_INFO_FRAME) note_event(p, status, start);
        ++p->frames;
        if (n > 0) {
            p->channels = info.channels;
            p->sample_rate = info.sample_rate;
            if (p->as_float) {
                if (info.channels == 1) {
                    memcpy(p->planar[0] + p->samples, f32, (size_t)n * sizeof(float));
                } else {
                    deinterleave(f32, (size_t)n, p->planar[0] + p->samples, p->planar[1] + p->samples);
                }
            }
            p->samples += (size_t)n;
        }
        if (info.frame_bytes == 0) break;
    }
    memmove(p->input, p->input + used, p->input_size - used);
    p->input_size -= used;
    return result;
}

/* Forgets the stream and the buffered input; keeps the settings. */
void EXPORT(tw_push_reset)(pusher *p) {
    tembra_decoder_reset(p->dec);
    p->input_size = 0;
    p->ended = p->format_changed = 0;
    p->channels = p->sample_rate = 0;
    p->frames = p->bytes_used = 0;
    p->samples = 0;
    p->event_count = 0;
}

size_t EXPORT(tw_push_samples)(const pusher *p) { return p->samples; }
int EXPORT(tw_push_channels)(const pusher *p) { return p->channels; }
int EXPORT(tw_push_sample_rate)(const pusher *p) { return p->sample_rate; }
float *EXPORT(tw_push_planar)(pusher *p, int channel) { return p->planar[channel]; }
short *EXPORT(tw_push_interleaved)(pusher *p) { return p->interleaved; }
int EXPORT(tw_push_format_changed)(const pusher *p) { return p->format_changed; }
int EXPORT(tw_push_event_count)(const pusher *p) { return p->event_count; }
const int *EXPORT(tw_push_events)(const pusher *p) { return &p->events[0][0]; }

/* ---- memory and texts ------------------------------------------------- */

void *EXPORT(tw_malloc)(size_t size) { return malloc(size); }
void EXPORT(tw_free)(void *memory) { free(memory); }
const char *EXPORT(tw_status_text)(int status) { return tembra_status_text(status); }
const char *EXPORT(tw_error_text)(int error) { return tembra_error_text(error); }
/* Bytes of the heap in use: the tests check that freeing returns them. */
size_t EXPORT(tw_heap_in_use)(void) { return (size_t)mallinfo().uordblks; }
const char *EXPORT(tw_version)(void) { return tembra_version(); }
