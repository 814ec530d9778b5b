// tembra: MPEG audio (Layers I, II and III) decoded in WebAssembly.

/** The stream's bytes. */
export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

export interface Options {
  /** Which channels: 'both' (default), 'left', 'right', 'mono' (both mixed) or 'stereo' (always two: one channel copied to both). */
  channels?: 'both' | 'left' | 'right' | 'mono' | 'stereo';
  /** 32768 (default) maps full scale to the 16-bit range (float: to +-1.0); any finite number >= 0. */
  gain?: number;
  /** Trim the encoder delay and padding an information frame records (default true). */
  gapless?: boolean;
}

export interface DecodeOptions extends Options {
  /** 'float32' (default): channelData, one array per channel; 'int16': pcm, interleaved. */
  format?: 'float32' | 'int16';
}

export interface FloatResult {
  /** One array per channel, full scale +-1.0 at the default gain, not clipped. */
  channelData: Float32Array[];
  /** Samples per channel. */
  samplesDecoded: number;
  sampleRate: number;
  channels: number;
}

export interface Int16Result {
  /** Interleaved, left first: the bytes `tembra -s` writes. */
  pcm: Int16Array;
  samplesDecoded: number;
  sampleRate: number;
  channels: number;
}

/** A frame that was damaged: skipped, or decoded as silence, and why. */
export interface FrameError {
  message: string;
  /** CRC_MISMATCH, OUT_OF_BITS, RESERVOIR_SHORT, BAD_SIDE_INFO or ILLEGAL_ALLOCATION. */
  code: string;
  /** Frames of the stream before it. */
  frameNumber: number;
  /** Bytes of the stream before it (tags and junk included). */
  inputBytes: number;
}

export type DecoderFloatResult = FloatResult & { errors: FrameError[] };
export type DecoderInt16Result = Int16Result & { errors: FrameError[] };

/** Errors are Errors with a code: NO_AUDIO, FORMAT_CHANGED, READ, MEMORY, FREED, NOT_READY, INTERNAL... */
export interface TembraError extends Error {
  code: string;
  /** FORMAT_CHANGED: what was decoded before the stream changed its sample rate or channel count. */
  partial?: FloatResult | Int16Result | DecoderFloatResult | DecoderInt16Result;
}

/** Decodes a whole stream. Rejects with a TembraError when there is no audio, or the format changes. */
export function decode(bytes: Bytes, options?: DecodeOptions & { format?: 'float32' }): Promise<FloatResult>;
export function decode(bytes: Bytes, options: DecodeOptions & { format: 'int16' }): Promise<Int16Result>;

export interface Picture {
  mimeType: string;
  data: Uint8Array;
}

export interface Info {
  sampleRate: number;
  /** Of the output (after the channels option). */
  channels: number;
  /** Of the stream. */
  streamChannels: number;
  layer: 1 | 2 | 3;
  version: 1 | 2 | 2.5;
  mode: 'stereo' | 'joint stereo' | 'dual channel' | 'single channel';
  emphasis: number;
  copyright: boolean;
  original: boolean;
  crc: boolean;
  /** kbit/s, averaged over the stream. */
  bitrate: number;
  vbr: boolean;
  encoderDelay: number;
  encoderPadding: number;
  /** A Xing, Info or VBRI frame opens the stream. */
  infoFrame: boolean;
  /** Samples per channel, after gapless trimming. */
  samples: number;
  /** Whether samples is exact (an information frame, or the scan) or estimated from the size. */
  exact: boolean;
  /** Seconds. */
  duration: number;
  /** UTF-8 text from ID3v2, APEv2 and ID3v1; only the fields present. */
  tags: {
    title?: string; artist?: string; album?: string; date?: string;
    track?: string; genre?: string; comment?: string;
  };
  /** The attached picture (the first one), if any. */
  pictures: Picture[];
}

/** The stream's facts and tags, without decoding. scan (default true) reads every header so that the length is exact. */
export function info(bytes: Bytes, options?: Options & { scan?: boolean }): Promise<Info>;

/** Decodes a stream that arrives in pieces. */
export class Decoder {
  constructor(options?: DecodeOptions);
  /** Resolves once the decoder can decode. */
  readonly ready: Promise<void>;
  /** The frames that the bytes so far complete. */
  decode(chunk: Bytes): DecoderFloatResult | DecoderInt16Result;
  /** What is left at the end of the stream; the decoder then starts a new one. */
  flush(): DecoderFloatResult | DecoderInt16Result;
  /** Forgets the stream and the bytes not yet decoded. */
  reset(): void;
  /** Returns the decoder's memory; the decoder cannot be used afterwards. */
  free(): void;
}

/** Bytes the WebAssembly heap has handed out and not taken back (for checking that free() returns memory). */
export function heapInUse(): Promise<number>;

/** The library's version, "MAJOR.MINOR.PATCH". */
export function version(): Promise<string>;
