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
 * of input once its data reaches the end of the stream (a tembra_feed, below,
 * does exactly this). With 64 KiB of data
 * every call makes progress (a frame needs at most 2892 bytes to be found,
 * an open Lyrics3 block at most 32 KiB; longer ID3v2 and APE tags are
 * stepped over across calls).
 *
 * The output (samples, the statuses of the calls that decode or refuse a
 * frame, and the sums of junk_bytes and tag_bytes) never depends on how the
 * caller splits the stream into calls.
 *
 * Finding frames: the first frame may start at the first byte, or after
 * tags (ID3v2, ID3v1, APEv2, Lyrics3) and other bytes; a header found by
 * searching counts only when the next header (or a tag, or the end of the
 * input) follows its frame. Between frames, tags are stepped over and
 * other bytes searched for the next such header; info.junk_bytes and
 * info.tag_bytes tell how much was skipped. A tag longer than the data given
 * is stepped over across calls; one cut short by the end of the input is a
 * tag all the same. At the end of the input the bytes after the last frame
 * are settled (NEED_MORE_DATA with frame_bytes covering them) before a call
 * with nothing left gives NO_FRAME.
 *
 * An ID3v2 tag keeps its size when a confirmed frame, another tag or the
 * end of the input follows exactly at its end. Its size field may be
 * damaged (and claim more than the file holds), so its body is read
 * through: three frames of one stream in a row inside it (or fewer that
 * reach the end of the input) end a tag whose size is not shown right
 * where the first of them begins, when the frames go on without a break up
 * to the tag's end (or through 32 KiB); the bytes before count as tag. A file that wraps the stream in RIFF/WAVE (WAVE_FORMAT_MPEGLAYER3)
 * has its RIFF header and the chunks before "data" stepped over as a tag,
 * at the start of a stream only.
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
 * decoder measures it at the stream's first free-format frame (wherever a
 * search finds it), from the distance to the next header like it, and keeps
 * it for the stream. That frame needs the bytes up to the header two frames
 * on, at most TEMBRA_FREE_FORMAT_READ_AHEAD bytes (or the rest of the
 * stream): with less, NEED_MORE_DATA. A free-format stream whose frames,
 * with a padding slot, would be longer than 2881 bytes has no frames.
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

/* Compatibility. libtembra.so.1 keeps the binary interface of every 1.x
 * release: a program built against an older header runs with a newer
 * library of the same SONAME.
 * - Structs the caller allocates (tembra_frame_info, tembra_frame_facts,
 *   tembra_stream_info, tembra_io) are frozen: no field is ever added,
 *   removed or moved, since a newer library would write past an older
 *   caller's struct. What a release adds comes through new functions, or a
 *   new struct whose first field is its size in bytes, filled in by the
 *   caller, so that the library writes only what the caller has room for.
 * - Structs the library owns and hands out by pointer (tembra_tags) may
 *   grow at their end; existing fields keep their place and meaning.
 * - Enumerations may gain values; existing values keep their numbers.
 * - Every exported function has a symbol version: TEMBRA_1.5 for those of
 *   1.5 and before, TEMBRA_1.N for those a release 1.N adds (the "(Since
 *   1.N.)" of its comment). A function's signature and meaning never change;
 *   a changed behaviour gets a new function.
 * - Only removing or changing something of an earlier release changes the
 *   SONAME (libtembra.so.2), together with the major version.
 */

/* The version of this header; tembra_version() gives the library's. */
#define TEMBRA_VERSION_MAJOR 1
#define TEMBRA_VERSION_MINOR 6
#define TEMBRA_VERSION_PATCH 0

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
                                    more data; at the end of the input with frame_bytes 0
                                    (a last frame cut short) the stream is over */
    TEMBRA_NO_FRAME,             /* no further frame: nothing is left at the end of the
                                    input, or more than a megabyte of junk follows the
                                    stream's frames; frame_bytes 0 */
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

/* Which channels to decode; a single-channel stream gives one, except with
   TEMBRA_CHANNELS_STEREO (since 1.6), which always gives two. */
typedef enum {
    TEMBRA_CHANNELS_BOTH = 0,    /* two channels, interleaved left first */
    TEMBRA_CHANNELS_LEFT = 1,
    TEMBRA_CHANNELS_RIGHT = 2,
    TEMBRA_CHANNELS_MONO_MIX = 3,
    TEMBRA_CHANNELS_STEREO = 4   /* always two channels: a single channel copied to both */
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
   16-bit range. A gain that is no number, infinite or negative is ignored
   (the decoder keeps the gain it had; tembra_set_gain refuses it). */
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
   and for samples that gapless trimming cuts).
   pcm NULL: parse only. The frame is found, checked and measured, info is
   filled and the samples it would give are returned, but nothing is
   synthesised (the synthesis history is then stale: reset before decoding
   sound again). */
int tembra_decode_frame(tembra_decoder *dec, const unsigned char *data, size_t size,
                        short *pcm, tembra_frame_info *info);

/* The same into interleaved floats: the synthesis result before rounding to
   16 bits, full scale +-1.0 at the default gain (the gain scales it by
   gain / 32768), not clipped. */
int tembra_decode_frame_f32(tembra_decoder *dec, const unsigned char *data, size_t size,
                            float *pcm, tembra_frame_info *info);

/* What the header of a frame says. */
typedef struct {
    int version;          /* 1 (MPEG-1), 2 (MPEG-2 lower rates) or 25 (MPEG-2.5) */
    int layer;            /* 1, 2 or 3 */
    int mode;             /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    int mode_extension;
    int emphasis;         /* 0 none, 1 50/15 us, 2 reserved, 3 CCITT J.17 */
    int copyright;        /* 0 or 1 */
    int original;         /* 0 or 1 */
    int crc;              /* 1: the frame carries a checksum */
    int padding;          /* 0 or 1 */
    int free_format;      /* 1: bit rate index 0, the length measured */
    int sample_rate;      /* Hz */
    int bitrate_kbps;
    int channels;         /* of the stream: 1 or 2 */
    int samples_per_frame;  /* 384, 576 or 1152 */
    int frame_bytes;      /* of the frame itself, header included */
} tembra_frame_facts;

/* The facts of the frame the last tembra_decode_frame call decoded or
   parsed (also of one refused for a change of channels or rate). 0 on
   success, -1 when no frame has been seen since the stream began or an
   argument is NULL. */
int tembra_decoder_frame_facts(const tembra_decoder *dec, tembra_frame_facts *facts);

/* Samples of the stream so far that were clipped to the 16-bit range, and
   the largest magnitude among them relative to full scale: a gain of
   32768 / peak would have avoided the clipping. */
void tembra_decoder_clip_stats(const tembra_decoder *dec, unsigned long *count, double *peak);

/* Subbands of the last frame whose Layer I allocation was illegal (each
   silent; the frame's status is then TEMBRA_ILLEGAL_ALLOCATION). */
unsigned long tembra_decoder_illegal_allocations(const tembra_decoder *dec);

/* Samples per channel synthesised and output since the stream began: not
   counting silence put in for a frame that could not be decoded, nor
   samples that gapless trimming cut. */
unsigned long long tembra_decoder_samples_output(const tembra_decoder *dec);

/* A short English description of a tembra_status. */
const char *tembra_status_text(int status);

/* The library's version, "MAJOR.MINOR.PATCH". */
const char *tembra_version(void);

/* ---------------------------------------------------------------------
 * Bytes as they arrive (a network stream, a pipe, a decoder in a push
 * pipeline): a feed keeps the bytes pushed into it that no frame has used
 * yet, so that its caller only pushes and decodes:
 *
 *     tembra_feed *feed = tembra_feed_new();
 *     const short *pcm;
 *     size_t samples;
 *     for (;;) {
 *         int status = tembra_feed_decode(feed, &pcm, &samples);
 *         if (status == TEMBRA_NEED_MORE_DATA) {
 *             read a piece; if there is none, tembra_feed_end(feed),
 *             else tembra_feed_push(feed, piece, size); continue;
 *         }
 *         if (status == TEMBRA_NO_FRAME) break;   (the stream is over)
 *         write samples * tembra_feed_frame_info(feed)->channels values of pcm
 *     }
 *     tembra_feed_free(feed);
 *
 * The output (samples, statuses, and the sums of junk_bytes and tag_bytes)
 * is the same however the stream is split into pushes, and the same as
 * tembra_decode_frame gives from the whole stream in one buffer. A feed
 * holds the bytes from its last frame on; it grows (in doubling steps) when
 * a push brings more than it has room for, and never allocates to decode.
 * ------------------------------------------------------------------- */

typedef struct tembra_feed tembra_feed;

/* NULL when out of memory. */
tembra_feed *tembra_feed_new(void);
void tembra_feed_free(tembra_feed *feed);

/* Forgets the bytes held and the stream (as tembra_decoder_reset), keeping
   the settings, so that the next push starts a new stream. */
void tembra_feed_reset(tembra_feed *feed);

/* The frame decoder the feed decodes with: for the settings
   (tembra_decoder_set_gain, _set_channels, _set_gapless), the facts and
   statistics of the frames. Owned by feed; not to be decoded with, reset or
   told the end of input directly. */
tembra_decoder *tembra_feed_decoder(tembra_feed *feed);

/* Appends data[0..size) to the bytes held (copied). 0, or a tembra_error:
   TEMBRA_ERROR_ARGUMENT (feed NULL, data NULL with size > 0, or a push after
   tembra_feed_end), TEMBRA_ERROR_MEMORY (nothing appended). */
int tembra_feed_push(tembra_feed *feed, const void *data, size_t size);

/* No bytes follow the ones pushed: the last frame is confirmed by the end,
   and the calls that follow decode what is left and then give
   TEMBRA_NO_FRAME. 0, or TEMBRA_ERROR_ARGUMENT for a NULL feed. */
int tembra_feed_end(tembra_feed *feed);

/* Decodes the next frame of the bytes held; returns a tembra_status:
   TEMBRA_OK and the others of tembra_decode_frame with *pcm pointing to
   *samples samples per channel (interleaved, channels as the frame info
   says; owned by the feed, valid until its next call), or
     TEMBRA_NEED_MORE_DATA: the bytes held end before the next frame does
       (tags and junk before it are already used): push more, or end;
     TEMBRA_NO_FRAME: the stream is over: after tembra_feed_end nothing is
       left (or only a last frame cut short), or more than a megabyte of
       junk followed the stream's frames;
     TEMBRA_CHANNELS_CHANGED, TEMBRA_RATE_CHANGED: the next frame changes
       the format, and the stream ends before it.
   The last three repeat at every further call (NEED_MORE_DATA until more
   is pushed); they give no samples. pcm and samples may be NULL. */
int tembra_feed_decode(tembra_feed *feed, const short **pcm, size_t *samples);
/* The same as floats (see tembra_decode_frame_f32). */
int tembra_feed_decode_f32(tembra_feed *feed, const float **pcm, size_t *samples);

/* What the last tembra_feed_decode call did: as tembra_decode_frame's info,
   with frame_bytes, junk_bytes and tag_bytes summed over all the bytes the
   call used, and status the status it returned. Owned by the feed; NULL
   for a NULL feed. */
const tembra_frame_info *tembra_feed_frame_info(const tembra_feed *feed);

/* Bytes pushed that no frame, tag or junk has used yet. */
size_t tembra_feed_buffered(const tembra_feed *feed);

/* ---------------------------------------------------------------------
 * Whole streams: a file, a buffer or a source behind callbacks, read as
 * PCM of the caller's size, with facts, duration, sample-accurate seeking
 * and tags:
 *
 *     int error;
 *     tembra_file *f = tembra_open_path("song.mp3", &error);
 *     if (f == NULL) { puts(tembra_error_text(error)); return 1; }
 *     tembra_stream_info info;
 *     tembra_get_info(f, &info);
 *     short pcm[4096 * 2];
 *     size_t n;
 *     while ((n = tembra_read_s16(f, pcm, 4096)) > 0)
 *         use n * info.channels values of pcm
 *     tembra_close(f);
 *
 * Positions count samples per channel of the output (after the gapless
 * trimming). A tembra_file reads its source in chunks of 64 KiB; it
 * allocates at open, when tags are read and as its index of the frames met
 * grows (at most 1024 seek points of 56 bytes, thinned as the stream goes
 * on), never per frame.
 *
 * Damage costs only its own frames: read as PCM, a frame dropped for its
 * checksum, for contents past its end or for illegal side information
 * gives silence of its length, and so does a lone frame whose header says
 * another channel count or sampling frequency (a change counts only when
 * the frame after it confirms it), so that every later sample keeps its
 * time; tembra_file_concealed_frames() counts them. Frames at the start
 * whose Layer III data reaches back before the stream give nothing, as in
 * the ISO reference. A switch between one and two channels keeps the
 * output channels of the first frame (one channel copied to both, two
 * mixed to one); a sampling frequency that changes and stays changed ends
 * reading with TEMBRA_ERROR_FORMAT_CHANGED. A failing source is never
 * taken for the end of the stream: TEMBRA_ERROR_READ.
 * ------------------------------------------------------------------- */

typedef struct tembra_file tembra_file;

/* Errors of the stream interface: 0 or negative. */
typedef enum {
    TEMBRA_ERROR_NONE = 0,
    TEMBRA_ERROR_ARGUMENT = -1,        /* a NULL or out-of-range argument */
    TEMBRA_ERROR_OPEN = -2,            /* the file could not be opened (errno says why) */
    TEMBRA_ERROR_READ = -3,            /* the source failed to read or seek */
    TEMBRA_ERROR_NO_AUDIO = -4,        /* no MPEG audio frame in the source */
    TEMBRA_ERROR_MEMORY = -5,          /* out of memory */
    TEMBRA_ERROR_SEEK = -6,            /* past the end, or the source cannot seek */
    TEMBRA_ERROR_FORMAT_CHANGED = -7   /* the stream changes its sampling frequency (frame by
                                          frame also its channel count): reading ends there */
} tembra_error;

/* A short English description of a tembra_error. */
const char *tembra_error_text(int error);

/* A source behind callbacks. read is required; seek and size may be NULL. */
typedef struct {
    /* Reads up to size bytes into buffer: the bytes read, 0 at the end,
       -1 on failure. */
    long long (*read)(void *user, void *buffer, size_t size);
    /* Moves to byte offset from the start of the source: 0, or -1 on
       failure. NULL: the source cannot seek (it still decodes; seeking
       forward decodes and drops, backward fails; no tags at its end). */
    int (*seek)(void *user, long long offset);
    /* The source's size in bytes, or -1 when unknown. */
    long long (*size)(void *user);
} tembra_io;

/* Each returns NULL on failure and, when error is not NULL, stores a
   tembra_error there (TEMBRA_ERROR_NONE on success). Opening reads tags at
   the start (and, where the source can seek, at the end), the information
   frame and the first audio frame: a source without one fails with
   TEMBRA_ERROR_NO_AUDIO, one that fails to read before a frame is
   confirmed with TEMBRA_ERROR_READ. open_memory does not copy: data must outlive f. */
tembra_file *tembra_open_path(const char *path, int *error);
tembra_file *tembra_open_memory(const void *data, size_t size, int *error);
tembra_file *tembra_open_callbacks(const tembra_io *io, void *user, int *error);
void tembra_close(tembra_file *f);

/* Settings; each takes effect at once, reading going on from the same
   position (for tembra_set_gapless, from the start of the stream). 0, or a
   tembra_error (TEMBRA_ERROR_SEEK, the setting unchanged, when the source
   cannot seek and the frames before the position are gone;
   TEMBRA_ERROR_ARGUMENT for a channel setting that does not exist and a gain
   that is no number, infinite or negative). */
int tembra_set_channels(tembra_file *f, tembra_channels channels);
int tembra_set_gain(tembra_file *f, float gain);
int tembra_set_gapless(tembra_file *f, int on);

typedef struct {
    int sample_rate;       /* Hz */
    int channels;          /* of the output (after channel selection): 1 or 2 */
    int stream_channels;   /* of the stream: 1 or 2 */
    int layer;             /* 1, 2 or 3 */
    int version;           /* 1, 2 or 25 */
    int mode;              /* as tembra_frame_facts, of the first audio frame */
    int emphasis;
    int copyright;
    int original;
    int crc;
    int bitrate_kbps;      /* average over the stream (info frame, scan or size) */
    int vbr;               /* 1: frames of different bit rates (info frame or scan) */
    int encoder_delay;     /* samples, from a LAME info frame; 0 when unknown */
    int encoder_padding;   /* samples, from a LAME info frame; 0 when unknown */
    int has_info_frame;    /* Xing, Info or VBRI */
    unsigned long long total_samples;  /* per channel, after gapless trimming */
    int total_samples_exact;           /* 1: from an info frame's counts (when its byte
                                          count ends where the source's audio does) or
                                          a scan; 0: estimated from the size */
    double duration;       /* seconds: total_samples / sample_rate */
} tembra_stream_info;

int tembra_get_info(tembra_file *f, tembra_stream_info *info);

/* Reads the whole stream's headers without synthesis, so that
   total_samples, bitrate_kbps and vbr are exact; the position is kept.
   0, or a tembra_error. */
int tembra_scan(tembra_file *f);

/* Interleaved PCM: return the samples per channel read, fewer than asked
   only at the end of the stream or on an error (tembra_file_error).
   The two may be mixed. Float is full scale +-1.0 at the default gain,
   unclipped. */
size_t tembra_read_s16(tembra_file *f, short *pcm, size_t samples_per_channel);
size_t tembra_read_f32(tembra_file *f, float *pcm, size_t samples_per_channel);

/* Frame by frame through the file's source: as tembra_decode_frame on the
   file's data, every status reported (CRC mismatch, illegal allocation and
   the like); returns the samples per channel written to pcm (room for
   TEMBRA_MAX_SAMPLES_PER_FRAME). Information frames are reported
   (TEMBRA_INFO_FRAME) except those before the first audio frame, which
   opening read; the first frame's junk_bytes and tag_bytes take in all
   that came before it. At the end of the stream info->status is
   TEMBRA_NO_FRAME. Nothing is concealed and a change of channels ends the
   stream (TEMBRA_CHANNELS_CHANGED), as the frame decoder has it. Not to be
   mixed with tembra_read_s16/f32 or seeking. */
int tembra_read_frame(tembra_file *f, short *pcm, tembra_frame_info *info);

/* The frame decoder the file reads through: for tembra_decoder_frame_facts
   and tembra_decoder_clip_stats. Owned by f. */
const tembra_decoder *tembra_file_decoder(const tembra_file *f);

/* The error that ended reading early (TEMBRA_ERROR_NONE at a plain end):
   it stays until a seek succeeds, so that it is still there after the
   read that returned 0. */
int tembra_file_error(const tembra_file *f);

/* Frames that gave silence of their length instead of their sound while
   the file was read as PCM (tembra_read_s16/f32), each counted once: a
   checksum failure, contents past the frame's end, illegal side
   information, or a lone frame whose header says another channel count or
   sampling frequency. 0 for a clean stream. (Since 1.6.) */
unsigned long long tembra_file_concealed_frames(const tembra_file *f);

/* Moves to sample (per channel, a gapless position): the following reads
   give exactly the samples that reading from the start and dropping that
   many gives (in a damaged stream, whose frames may need more than the
   frames before them hold, as near as the frame driver gets again).
   sample == total samples is the end. 0, or a tembra_error
   (TEMBRA_ERROR_SEEK past the end; the position is then unchanged, except
   for a source that cannot seek, which was read to its end). */
int tembra_seek(tembra_file *f, unsigned long long sample);
unsigned long long tembra_tell(const tembra_file *f);

/* Tags as UTF-8, NULL where absent: from ID3v2.2/2.3/2.4, with APEv2 and
   then ID3v1 filling what is missing (the ReplayGain fields last from the
   LAME extension of the information frame). Several values of one field
   are joined with "/". The comment is the first with an empty description,
   else the first other one, never an iTunes "iTun..." entry. ReplayGain
   comes from TXXX frames "replaygain_track_gain" and the like (any case),
   then RVA2 ("track", "album": master volume), APEv2's REPLAYGAIN_* items
   and the LAME extension, as text: "-6.52 dB" and "0.988831" as a tag
   writes them; from RVA2 and the LAME extension as "%+f dB" and "%f".
   picture is the front cover (type 3) of the ID3v2 tag, else its first
   picture, else the same of the APEv2 tag (NULL and 0 when there is none).

   Owned by f; never NULL for an open file (all fields NULL when it has no
   tags). The record is the library's: fields are only ever added at its
   end, so callers read it through the pointer and never copy or allocate
   one. */
typedef struct {
    const char *title;
    const char *artist;
    const char *album;
    const char *date;
    const char *track;
    const char *genre;
    const char *comment;
    const unsigned char *picture;
    size_t picture_size;
    const char *picture_mime;
    /* Since 1.6. */
    const char *album_artist;           /* TPE2 */
    const char *disc;                   /* TPOS */
    const char *composer;               /* TCOM */
    const char *replaygain_track_gain;
    const char *replaygain_track_peak;
    const char *replaygain_album_gain;
    const char *replaygain_album_peak;
} tembra_tags;

const tembra_tags *tembra_get_tags(tembra_file *f);

/* Every item of the tags (since 1.6): each text, URL, comment and lyrics
   frame of the ID3v2 tag, in its order (ID3v2.2 and 2.3 frames under their
   ID3v2.4 names, as TYER with TDAT and TIME becomes TDRC), then each text
   item of the APEv2 tag. Frames with the same key, description and
   language are one item with all their values. */
typedef enum {
    TEMBRA_TAG_ID3V2 = 0,
    TEMBRA_TAG_APE = 1
} tembra_tag_source;

typedef struct {
    const char *key;          /* ID3v2: the frame ID ("TIT2", "TXXX", "COMM", "WOAR");
                                 APEv2: the item's key as written */
    const char *description;  /* TXXX, WXXX, COMM, USLT: the description (maybe "");
                                 NULL for the others */
    const char *language;     /* COMM, USLT: the three letters; NULL for the others */
    size_t value_count;       /* at least 1 */
    const char *const *values;  /* UTF-8, each possibly "" */
    int source;               /* tembra_tag_source */
} tembra_tag_item;

/* Every picture (since 1.6): the ID3v2 tag's in their order, then the
   APEv2 tag's cover items. */
typedef struct {
    int type;                 /* ID3v2 picture type: 3 front cover, 4 back cover, 0 other, ... */
    const char *mime;         /* "image/jpeg", ...; never NULL */
    const char *description;  /* UTF-8, maybe ""; APEv2: the file name */
    const unsigned char *data;
    size_t size;              /* at least 1 */
    int source;               /* tembra_tag_source */
} tembra_tag_picture;

/* The items and pictures of tags (from tembra_get_tags): their number, and
   the one at index (NULL past the end). Owned by the file, like tags; the
   records may gain fields at their end in later versions, so callers read
   them through the pointers only. */
size_t tembra_tag_item_count(const tembra_tags *tags);
const tembra_tag_item *tembra_tag_item_at(const tembra_tags *tags, size_t index);
size_t tembra_tag_picture_count(const tembra_tags *tags);
const tembra_tag_picture *tembra_tag_picture_at(const tembra_tags *tags, size_t index);

#ifdef __cplusplus
}
#endif

#endif /* TEMBRA_TEMBRA_H */
