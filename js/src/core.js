// The package's whole interface over the WebAssembly module, for every
// place it runs: the entries (index.js for Node, browser.js) only say how
// the module's bytes are fetched.

const BLOCK_SAMPLES = 64 * 1152; // wasm/binding.c: samples per channel per call
const CHANNELS = { both: 0, left: 1, right: 2, mono: 3, stereo: 4 };
const MODES = ['stereo', 'joint stereo', 'dual channel', 'single channel'];
const TAG_NAMES = ['title', 'artist', 'album', 'date', 'track', 'genre', 'comment'];
const STATUS_NAMES = [
  'OK', 'NEED_MORE_DATA', 'NO_FRAME', 'CRC_MISMATCH', 'OUT_OF_BITS', 'RESERVOIR_SHORT',
  'BAD_SIDE_INFO', 'ILLEGAL_ALLOCATION', 'CHANNELS_CHANGED', 'RATE_CHANGED', 'INFO_FRAME',
];
const ERROR_NAMES = ['NONE', 'ARGUMENT', 'OPEN', 'READ', 'NO_AUDIO', 'MEMORY', 'SEEK', 'FORMAT_CHANGED'];
const ERROR_MEMORY = -5;
const ERROR_FORMAT_CHANGED = -7;

const utf8 = new TextDecoder('utf-8');

// One module per realm (page, worker, Node process), instantiated on first use.
class Module {
  constructor(instance) {
    this.exports = instance.exports;
    this.memory = instance.exports.memory;
  }

  get u8() { return new Uint8Array(this.memory.buffer); }

  malloc(size) {
    const pointer = this.exports.tw_malloc(Math.max(size, 1));
    if (pointer === 0) throw tembraError('out of memory', 'MEMORY');
    return pointer;
  }

  string(pointer) {
    if (pointer === 0) return null;
    const u8 = this.u8;
    let end = pointer;
    while (u8[end] !== 0) end++;
    return utf8.decode(u8.subarray(pointer, end));
  }

  i32(pointer) { return new Int32Array(this.memory.buffer, pointer, 1)[0]; }

  // The bytes copied into the module's heap; the caller frees the pointer.
  copyIn(bytes) {
    const pointer = this.malloc(bytes.length);
    this.u8.set(bytes, pointer);
    return pointer;
  }
}

export function createApi(loadModule) {
  let module = null;
  let loading = null;

  function load() {
    if (module) return Promise.resolve(module);
    if (!loading) {
      loading = (async () => {
        const imports = { env: { emscripten_notify_memory_growth() {} } };
        const instance = await loadModule(imports);
        instance.exports._initialize();
        module = new Module(instance);
        return module;
      })();
      loading.catch(() => { loading = null; });
    }
    return loading;
  }

  // A call into the module that traps (it should not) leaves its heap in an
  // unknown state: the next call starts a new module.
  function guarded(m, work) {
    try {
      return work();
    } catch (error) {
      if (error instanceof WebAssembly.RuntimeError) {
        if (module === m) { module = null; loading = null; }
        throw tembraError(`the decoder failed: ${error.message}`, 'INTERNAL');
      }
      throw error;
    }
  }

  async function decode(bytes, options = {}) {
    const input = asBytes(bytes);
    const settings = readOptions(options, true);
    const m = await load();
    return guarded(m, () => decodeWhole(m, input, settings));
  }

  async function info(bytes, options = {}) {
    const input = asBytes(bytes);
    const settings = readOptions(options, false);
    const scan = options.scan === undefined ? true : Boolean(options.scan);
    const m = await load();
    return guarded(m, () => withWhole(m, input, settings, scan, (handle) => readInfo(m, handle)));
  }

  class Decoder {
    constructor(options = {}) {
      this._settings = readOptions(options, true);
      this._module = null;
      this._handle = 0;
      this._freed = false;
      this.ready = load().then((m) => {
        if (this._freed) return;
        const s = this._settings;
        const handle = guarded(m, () => m.exports.tw_push_new(s.float ? 1 : 0, s.channels, s.gain, s.gapless ? 1 : 0));
        if (handle === 0) throw tembraError('out of memory', 'MEMORY');
        this._module = m;
        this._handle = handle;
      });
    }

    // Decodes the frames that the bytes so far complete; the rest waits for
    // the next call.
    decode(chunk) {
      const input = asBytes(chunk);
      const m = this._use();
      return guarded(m, () => {
        if (input.length > 0) {
          const room = m.exports.tw_push_room(this._handle, input.length);
          if (room === 0) throw tembraError('out of memory', 'MEMORY');
          m.u8.set(input, room);
          m.exports.tw_push_commit(this._handle, input.length);
        }
        return this._run(m, 0);
      });
    }

    // Decodes what is left at the end of the stream; the decoder is then
    // ready for a new stream.
    flush() {
      const m = this._use();
      return guarded(m, () => {
        const result = this._run(m, 1);
        m.exports.tw_push_reset(this._handle);
        return result;
      });
    }

    // Forgets the stream and the bytes not yet decoded.
    reset() {
      const m = this._use();
      guarded(m, () => m.exports.tw_push_reset(this._handle));
    }

    // Returns the decoder's memory to the module; the decoder is unusable
    // afterwards. Calling it twice is harmless.
    free() {
      if (this._freed) return;
      this._freed = true;
      if (this._handle !== 0) {
        const m = this._module;
        guarded(m, () => m.exports.tw_push_free(this._handle));
        this._handle = 0;
      }
    }

    _use() {
      if (this._freed) throw tembraError('the decoder has been freed', 'FREED');
      if (this._handle === 0) throw tembraError('the decoder is not ready yet: await decoder.ready', 'NOT_READY');
      if (this._module !== module) throw tembraError('the decoder was lost when the module failed', 'INTERNAL');
      return this._module;
    }

    _run(m, atEnd) {
      const x = m.exports;
      const p = this._handle;
      const float = this._settings.float;
      const parts = [[], []];
      const errors = [];
      let samples = 0;
      let channels = 0;
      for (;;) {
        const state = x.tw_push_decode(p, atEnd);
        const n = x.tw_push_samples(p);
        channels = x.tw_push_channels(p);
        collectEvents(m, p, errors);
        if (n > 0) {
          if (float) {
            for (let c = 0; c < channels; c++) {
              parts[c].push(new Float32Array(m.memory.buffer, x.tw_push_planar(p, c), n).slice());
            }
          } else {
            parts[0].push(new Int16Array(m.memory.buffer, x.tw_push_interleaved(p), n * channels).slice());
          }
          samples += n;
        }
        if (state !== 0) break;
      }
      const sampleRate = x.tw_push_sample_rate(p);
      const result = float
        ? { channelData: parts.slice(0, channels).map(join32), samplesDecoded: samples, sampleRate, channels, errors }
        : { pcm: join16(parts[0]), samplesDecoded: samples, sampleRate, channels, errors };
      const changed = x.tw_push_format_changed(p);
      if (changed !== 0) {
        const what = STATUS_NAMES[changed] === 'CHANNELS_CHANGED' ? 'channel count' : 'sample rate';
        const error = tembraError(`the stream changes its ${what}: decoding ends there`, 'FORMAT_CHANGED');
        error.partial = result;
        x.tw_push_reset(p);
        throw error;
      }
      return result;
    }
  }

  // Bytes the module's heap has handed out and not taken back: for checking
  // that decoders and calls return their memory.
  async function heapInUse() {
    const m = await load();
    return m.exports.tw_heap_in_use();
  }

  async function version() {
    const m = await load();
    return m.string(m.exports.tw_version());
  }

  return { decode, info, Decoder, heapInUse, version, ready: load };
}

function collectEvents(m, p, errors) {
  const x = m.exports;
  const count = x.tw_push_event_count(p);
  if (count === 0) return;
  const kept = Math.min(count, 64);
  const events = new Int32Array(m.memory.buffer, x.tw_push_events(p), kept * 3);
  for (let k = 0; k < kept; k++) {
    const status = events[3 * k];
    errors.push({
      message: m.string(x.tw_status_text(status)),
      code: STATUS_NAMES[status] || String(status),
      frameNumber: events[3 * k + 1],
      inputBytes: events[3 * k + 2],
    });
  }
}

// Opens the stream in the module's heap, runs work on it and frees
// everything, whatever happens.
function withWhole(m, input, settings, scan, work) {
  const x = m.exports;
  const data = m.copyIn(input);
  let errorCell = 0;
  let handle = 0;
  try {
    errorCell = m.malloc(4);
    handle = x.tw_whole_open(data, input.length, settings.channels, settings.gain, settings.gapless ? 1 : 0,
      scan ? 1 : 0, errorCell);
    if (handle === 0) throw libraryError(m, m.i32(errorCell));
    return work(handle);
  } finally {
    if (handle !== 0) x.tw_whole_close(handle);
    if (errorCell !== 0) x.tw_free(errorCell);
    x.tw_free(data);
  }
}

function readNumbers(m, handle) {
  const x = m.exports;
  const cell = m.malloc(32 * 8);
  try {
    const count = x.tw_whole_info(handle, cell);
    if (count < 0) throw libraryError(m, count);
    return Array.from(new Float64Array(m.memory.buffer, cell, count));
  } finally {
    x.tw_free(cell);
  }
}

function readInfo(m, handle) {
  const x = m.exports;
  const v = readNumbers(m, handle);
  const tags = {};
  TAG_NAMES.forEach((name, k) => {
    const text = m.string(x.tw_whole_tag(handle, k));
    if (text !== null) tags[name] = text;
  });
  const pictures = [];
  const sizeCell = m.malloc(4);
  try {
    const picture = x.tw_whole_picture(handle, sizeCell);
    const size = m.i32(sizeCell) >>> 0;
    if (picture !== 0) {
      pictures.push({
        mimeType: m.string(x.tw_whole_tag(handle, 7)) || '',
        data: m.u8.slice(picture, picture + size),
      });
    }
  } finally {
    x.tw_free(sizeCell);
  }
  return {
    sampleRate: v[0],
    channels: v[1],
    streamChannels: v[2],
    layer: v[3],
    version: v[4] === 25 ? 2.5 : v[4],
    mode: MODES[v[5] & 3],
    emphasis: v[6],
    copyright: v[7] !== 0,
    original: v[8] !== 0,
    crc: v[9] !== 0,
    bitrate: v[10],
    vbr: v[11] !== 0,
    encoderDelay: v[12],
    encoderPadding: v[13],
    infoFrame: v[14] !== 0,
    samples: v[15],
    exact: v[16] !== 0,
    duration: v[17],
    tags,
    pictures,
  };
}

function decodeWhole(m, input, settings) {
  return withWhole(m, input, settings, false, (handle) => {
    const x = m.exports;
    const v = readNumbers(m, handle);
    const sampleRate = v[0];
    const channels = v[1];
    // The length is exact from an information frame, else estimated from
    // the size: the arrays grow, and shrink to what was read.
    let capacity = Math.max(Math.ceil(v[16] ? v[15] : v[15] * 1.02 + 1152), 1152);
    let done = 0;
    let outputs;
    if (settings.float) {
      outputs = Array.from({ length: channels }, () => new Float32Array(capacity));
    } else {
      outputs = [new Int16Array(capacity * channels)];
    }
    for (;;) {
      const n = settings.float ? x.tw_whole_read_f32(handle) : x.tw_whole_read_s16(handle);
      if (n > 0) {
        if (done + n > capacity) {
          capacity = Math.max(capacity * 2, done + n);
          outputs = outputs.map((a) => grow(a, settings.float ? capacity : capacity * channels));
        }
        if (settings.float) {
          for (let c = 0; c < channels; c++) {
            outputs[c].set(new Float32Array(m.memory.buffer, x.tw_whole_planar(handle, c), n), done);
          }
        } else {
          outputs[0].set(new Int16Array(m.memory.buffer, x.tw_whole_interleaved(handle), n * channels), done * channels);
        }
        done += n;
      }
      if (n < BLOCK_SAMPLES) break;
    }
    if (done !== capacity) {
      // A little too long: a view of the arrays; much too long: copies.
      const length = settings.float ? done : done * channels;
      outputs = outputs.map((a) => (done > 0.9 * capacity ? a.subarray(0, length) : a.slice(0, length)));
    }
    const result = settings.float
      ? { channelData: outputs, samplesDecoded: done, sampleRate, channels }
      : { pcm: outputs[0], samplesDecoded: done, sampleRate, channels };
    const failure = x.tw_whole_error(handle);
    if (failure !== 0) {
      const error = libraryError(m, failure);
      error.partial = result;
      throw error;
    }
    return result;
  });
}

function grow(array, length) {
  const bigger = new array.constructor(length);
  bigger.set(array);
  return bigger;
}

function join32(parts) { return join(parts, Float32Array); }
function join16(parts) { return join(parts, Int16Array); }

function join(parts, Type) {
  if (parts.length === 1) return parts[0];
  let length = 0;
  for (const p of parts) length += p.length;
  const out = new Type(length);
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

function tembraError(message, code) {
  const error = new Error(message);
  error.code = code;
  return error;
}

function libraryError(m, code) {
  const error = tembraError(m.string(m.exports.tw_error_text(code)), ERROR_NAMES[-code] || String(code));
  if (code === ERROR_MEMORY) error.message = 'out of memory';
  if (code === ERROR_FORMAT_CHANGED) error.message += ': decoding ends there';
  return error;
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer)) {
    return new Uint8Array(data);
  }
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('tembra: expected the stream\'s bytes as a Uint8Array, ArrayBuffer or typed array');
}

function readOptions(options, withFormat) {
  if (options === null || typeof options !== 'object') throw new TypeError('tembra: options must be an object');
  const format = options.format === undefined ? 'float32' : options.format;
  if (withFormat && format !== 'float32' && format !== 'int16') {
    throw new RangeError(`tembra: format must be 'float32' or 'int16', not ${String(format)}`);
  }
  const channelName = options.channels === undefined ? 'both' : options.channels;
  if (!Object.prototype.hasOwnProperty.call(CHANNELS, channelName)) {
    throw new RangeError(`tembra: channels must be 'both', 'left', 'right', 'mono' or 'stereo', not ${String(channelName)}`);
  }
  const gain = options.gain === undefined ? 32768 : options.gain;
  if (typeof gain !== 'number' || !Number.isFinite(gain) || gain < 0) {
    throw new RangeError(`tembra: gain must be a finite number >= 0 (32768 is full scale), not ${String(gain)}`);
  }
  return {
    float: format === 'float32',
    channels: CHANNELS[channelName],
    gain,
    gapless: options.gapless === undefined ? true : Boolean(options.gapless),
  };
}
