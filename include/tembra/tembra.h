/* tembra: an MPEG audio decoder library.
 *
 * One decoder per stream. Hand it the bytes of the stream from wherever the
 * last call left off; it decodes one frame per call into interleaved 16-bit
 * PCM and says how many bytes it used:
 *
 *     tembra_decoder *dec = tembra_decoder_new();
 *     short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
 *     tembra_frame_info info;
 *     tembra_decoder_set_end_of_input(dec, 1);   (data holds the whole stream)
 *     while (size > 0) {
 *         int samples = tembra_decode_frame(dec, data, size, pcm, &info);
 *         if (info.frame_bytes == 0) break;      (no further frame in data)
 *         data += info.frame_bytes;
 *         size -= info.frame_bytes;
 *         write samples * info.channels values of pcm
 *     }
 *     tembra_decoder_free(dec);
 *
 * A caller that reads the stream in pieces keeps the bytes from the last
 * frame_bytes on, appends more when a call needs more data, and sets the end
 * of input once its data reaches the end of the stream. With 64 KiB of data
 * every call makes progress (a frame needs at most 2892 bytes to be found,
 * an open Lyrics3 block at most 32 KiB; longer ID3v2 and APE tags are
 * stepped over across calls).
 *
 * Finding frames: the first frame may start at the first byte, or after
 * tags (ID3v2, ID3v1, APEv2, Lyrics3) and other bytes; a header found by
 * searching counts only when the next header (or a tag, or the end of the
 * input) follows its frame. Between frames, tags are stepped over and
 * other bytes searched for the next such header; info.junk_bytes and
 * info.tag_bytes tell how much was skipped. A tag longer than the data given
 * is stepped over across calls.
 *
 * Gapless playback: an information frame (Xing, Info or VBRI) at the start
 * of a Layer III stream gives no samples (status TEMBRA_INFO_FRAME). When it
 * carries the LAME extension, the encoder delay plus the decoder's own delay
 * of 529 samples is cut from the start and the encoder padding where the
 * frame count puts the end, so that the output is exactly as long as the
 * encoder's input (as mpg123 and ffmpeg do). tembra_decoder_set_gapless()
 * turns the trimming off.
 *
 * Free format (bit rate index 0) has no frame length in its headers: the
 * decoder measures it at the stream's first free-format frame, from the
 * distance to the next header like it, and keeps it for the stream. That
 * frame needs the bytes up to the header two frames on, at most
 * TEMBRA_FREE_FORMAT_READ_AHEAD bytes (or the rest of the stream): with
 * less, NEED_MORE_DATA. A free-format stream whose frames, with a padding
 * slot, would be longer than 2881 bytes is refused (NO_FRAME).
 *
 * The decoder reads nothing but the memory it is given, allocates nothing
 * after tembra_decoder_new(), prints nothing and never ends the process.
 * A decoder may be used by one thread at a time; separate decoders are
 * independent.
 */
#ifndef TEMBRA_TEMBRA_H
#define TEMBRA_TEMBRA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room the pcm buffer needs, in int16 values: 1152 samples of two channels. */
#define TEMBRA_MAX_SAMPLES_PER_FRAME 2304

/* Bytes from a frame on that a caller reading in chunks should offer
   (two of the longest free-format frames and a header). */
#define TEMBRA_FREE_FORMAT_READ_AHEAD 5766

typedef struct tembra_decoder tembra_decoder;

/* Why a call gave no samples, or what it noticed while giving them. */
typedef enum {
    TEMBRA_OK = 0,               /* samples written */
    TEMBRA_NEED_MORE_DATA,       /* no complete frame in data: advance by frame_bytes (tags
                                    or junk already settled, often 0) and call again with
                                    more data; at the end of the input the stream is over */
    TEMBRA_NO_FRAME,             /* no further frame: the end of the input holds none, or
                                    more than a megabyte of junk follows the stream's frames;
                                    frame_bytes 0 */
    TEMBRA_CRC_MISMATCH,         /* checksum failed: the frame is skipped */
    TEMBRA_OUT_OF_BITS,          /* the frame's contents run past its end: the frame is skipped */
    TEMBRA_RESERVOIR_SHORT,      /* Layer III data from before the stream's first frame is needed:
                                    no samples yet */
    TEMBRA_BAD_SIDE_INFO,        /* Layer III side information is illegal: the frame is silence */
    TEMBRA_ILLEGAL_ALLOCATION,   /* a Layer I allocation value is illegal: that subband is silent */
    TEMBRA_CHANNELS_CHANGED,     /* the frame switches between one and two channels; frame_bytes
                                    covers only tags or junk before it */
    TEMBRA_RATE_CHANGED,         /* the frame has another sampling frequency; as above */
    TEMBRA_INFO_FRAME            /* an information frame (Xing, Info, VBRI): no samples */
} tembra_status;

typedef struct {
    int frame_bytes;   /* bytes of the input this call used, tags and junk before the
                          frame included; advance by this much (0: nothing more can be
                          decoded from the data given) */
    int channels;      /* 1 or 2, channels of the PCM written */
    int sample_rate;   /* Hz */
    int layer;         /* 1, 2 or 3 */
    int bitrate_kbps;  /* for free format the rate the frame length implies,
                          rounded to whole kbit/s */
    int status;        /* a tembra_status */
    int junk_bytes;    /* of frame_bytes, bytes skipped that were neither frame nor tag */
    int tag_bytes;     /* of frame_bytes, bytes of tag blocks stepped over */
} tembra_frame_info;

/* Which channels to decode; a single-channel stream always gives one. */
typedef enum {
    TEMBRA_CHANNELS_BOTH = 0,    /* two channels, interleaved left first */
    TEMBRA_CHANNELS_LEFT = 1,
    TEMBRA_CHANNELS_RIGHT = 2,
    TEMBRA_CHANNELS_MONO_MIX = 3
} tembra_channels;

/* NULL when out of memory. */
tembra_decoder *tembra_decoder_new(void);
void tembra_decoder_free(tembra_decoder *dec);

/* Forgets the stream (filter history, bit reservoir, the format of its first
   frame, gapless state, end of input) so that the next call starts a new one;
   keeps the settings. */
void tembra_decoder_reset(tembra_decoder *dec);

/* Settings for the next stream (take effect at the first frame after
   tembra_decoder_new() or tembra_decoder_reset()). The gain scales full
   scale to 16-bit samples: 32768 (the default) maps full scale to the
   16-bit range. */
void tembra_decoder_set_gain(tembra_decoder *dec, float gain);
void tembra_decoder_set_channels(tembra_decoder *dec, tembra_channels channels);
/* Nonzero (the default): trim the encoder delay and padding that an
   information frame records; takes effect at the next information frame. */
void tembra_decoder_set_gapless(tembra_decoder *dec, int on);

/* Nonzero: the data of the following calls reaches the end of the input,
   so a frame ending exactly there is confirmed and a search that finds
   nothing ends the stream (TEMBRA_NO_FRAME). Zero (the default, again after
   tembra_decoder_reset()): more data may follow. */
void tembra_decoder_set_end_of_input(tembra_decoder *dec, int at_end);

/* Decodes the next frame of data[0..size) into pcm (interleaved int16);
   returns the samples per channel written (0 for a frame that yields none,
   and for samples that gapless trimming cuts). */
int tembra_decode_frame(tembra_decoder *dec, const unsigned char *data, size_t size,
                        short *pcm, tembra_frame_info *info);

/* Samples of the stream so far that were clipped to the 16-bit range, and
   the largest magnitude among them relative to full scale: a gain of
   32768 / peak would have avoided the clipping. */
void tembra_decoder_clip_stats(const tembra_decoder *dec, unsigned long *count, double *peak);

/* A short English description of a tembra_status. */
const char *tembra_status_text(int status);

/* The library's version, "MAJOR.MINOR.PATCH". */
const char *tembra_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TEMBRA_TEMBRA_H */
