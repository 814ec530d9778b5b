// The npm package against the player and the C library: int16 output byte
// for byte what `tembra -s` writes, float32 what the library gives, the push
// decoder fed in pieces what decode() gives, errors that say why, memory
// returned. Run by js/tests/run.sh (ctest -L js) with
//   TEMBRA_JS_PACKAGE   the built package directory
//   TEMBRA_BINARY       the player
//   TEMBRA_FLOAT_ORACLE js/tests/float_oracle.c built against the library
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repo = resolve(fileURLToPath(import.meta.url), '../../..');
const packageDir = required('TEMBRA_JS_PACKAGE');
const player = required('TEMBRA_BINARY');
const oracle = required('TEMBRA_FLOAT_ORACLE');
const tembra = await import(pathToFileURL(join(packageDir, 'index.js')));
const { decode, info, Decoder, heapInUse, version } = tembra;

const vectors = join(repo, 'tests/vectors');
const golden = join(repo, 'tests/golden/streams');
const streams = [
  ...readdirSync(vectors).filter((f) => f.endsWith('.bit')).sort().map((f) => join(vectors, f)),
  ...readdirSync(golden).sort().map((f) => join(golden, f)),
];
const clean = readdirSync(golden).sort().map((f) => join(golden, f));
const work = mkdtempSync(join(tmpdir(), 'tembra-js-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through js/tests/run.sh`);
  return value;
}

const name = (path) => path.split('/').pop();

// `tembra -s [options] stream`: the bytes of testout.raw and the exit code.
function playerOutput(stream, options = []) {
  const out = join(work, 'testout.raw');
  rmSync(out, { force: true });
  const run = spawnSync(player, ['-s', ...options, stream], { cwd: work, stdio: 'ignore', timeout: 60000 });
  let pcm = Buffer.alloc(0);
  try { pcm = readFileSync(out); } catch { /* none written */ }
  return { pcm, code: run.status };
}

// The library's float output (nothing for a stream it cannot open).
function floatOracle(stream, options = []) {
  const run = spawnSync(oracle, [...options, stream], { maxBuffer: 1 << 30 });
  assert.ok(run.status === 0 || run.status === 1, `float_oracle failed on ${name(stream)}`);
  const bytes = run.status === 0 ? run.stdout : Buffer.alloc(0);
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}

const bytesOf = (a) => Buffer.from(a.buffer, a.byteOffset, a.byteLength);

function interleave(channelData) {
  const n = channelData.length ? channelData[0].length : 0;
  const out = new Float32Array(n * channelData.length);
  channelData.forEach((c, k) => { for (let i = 0; i < n; i++) out[i * channelData.length + k] = c[i]; });
  return out;
}

// decode(), or what it decoded before it rejected with a partial result.
async function decodeOrPartial(bytes, options) {
  try {
    return { result: await decode(bytes, options) };
  } catch (error) {
    return { result: error.partial, error };
  }
}

test('int16 output is what tembra -s writes, byte for byte', async () => {
  for (const stream of streams) {
    const expected = playerOutput(stream);
    const { result, error } = await decodeOrPartial(readFileSync(stream), { format: 'int16' });
    if (!result) {
      // No audio at all: the player wrote nothing either.
      assert.equal(expected.pcm.length, 0, name(stream));
      assert.ok(error instanceof Error && error.code === 'NO_AUDIO', `${name(stream)}: ${error}`);
      continue;
    }
    assert.equal(error, undefined, `${name(stream)}: ${error}`);
    // The player stops with an error where the stream switches between one
    // and two channels (l3-he_mode); decode() follows the switch in the
    // first frame's channel count, the same bytes up to it.
    const got = expected.code === 0 ? bytesOf(result.pcm) : bytesOf(result.pcm).subarray(0, expected.pcm.length);
    assert.ok(got.equals(expected.pcm), `${name(stream)} differs from tembra -s`);
  }
});

test('the options give what the player gives with its options', async () => {
  const cases = [
    [['-l'], { channels: 'left' }], [['-r'], { channels: 'right' }], [['-m'], { channels: 'mono' }],
    [['-f', '12345'], { gain: 12345 }], [['-f', '90000'], { gain: 90000 }],
    [['-m', '-f', '70000'], { channels: 'mono', gain: 70000 }],
  ];
  for (const stream of ['l3-44k-joint-128.mp3', 'l2-48k-dual-192.mp2', 'l3-48k-mono-64.mp3'].map((f) => join(golden, f))) {
    for (const [flags, options] of cases) {
      const expected = playerOutput(stream, flags);
      assert.equal(expected.code, 0);
      const { pcm, channels } = await decode(readFileSync(stream), { format: 'int16', ...options });
      assert.ok(bytesOf(pcm).equals(expected.pcm), `${name(stream)} ${flags.join(' ')}`);
      if (options.channels) assert.equal(channels, 1);
    }
  }
});

test('channels: \'stereo\' always gives two channels, a single one copied to both', async () => {
  // l1-fl4 has one channel throughout; l3-he_mode switches between one and two.
  for (const [file, copies] of [['l1-fl4.bit', true], ['l3-he_mode.bit', false]]) {
    const stream = streams.find((s) => name(s) === file);
    assert.ok(stream, `${file} is among the test streams`);
    const plain = await decode(readFileSync(stream), { format: 'float32' });
    const two = await decode(readFileSync(stream), { format: 'float32', channels: 'stereo' });
    assert.equal(plain.channels, 1, file);
    assert.equal(two.channels, 2, file);
    assert.equal(two.samplesDecoded, plain.samplesDecoded, file);
    assert.equal(Buffer.compare(bytesOf(two.channelData[0]), bytesOf(two.channelData[1])) === 0, copies, file);
  }
});

test('float32 output is the C library\'s float output', async () => {
  for (const stream of streams) {
    const { result } = await decodeOrPartial(readFileSync(stream), {});
    const expected = floatOracle(stream);
    if (!result) {
      assert.equal(expected.length, 0, name(stream));
      continue;
    }
    assert.equal(result.channelData.length, result.channels);
    assert.ok(bytesOf(interleave(result.channelData)).equals(bytesOf(expected)), `${name(stream)} differs in float`);
  }
  const stream = join(golden, 'l3-44k-joint-128.mp3');
  for (const [flags, options] of [[['--channels', '3', '--gain', '20000'], { channels: 'mono', gain: 20000 }],
    [['--no-gapless'], { gapless: false }]]) {
    const { channelData } = await decode(readFileSync(stream), options);
    assert.ok(bytesOf(interleave(channelData)).equals(bytesOf(floatOracle(stream, flags))), flags.join(' '));
  }
});

// The push decoder over the whole stream in pieces of `size` bytes.
async function pushDecode(bytes, size, options) {
  const decoder = new Decoder(options);
  await decoder.ready;
  const parts = [];
  const errors = [];
  try {
    for (let at = 0; at < bytes.length; at += size) {
      const part = decoder.decode(bytes.subarray(at, at + size));
      parts.push(part);
      errors.push(...part.errors);
    }
    const rest = decoder.flush();
    parts.push(rest);
    errors.push(...rest.errors);
  } catch (error) {
    if (error.code !== 'FORMAT_CHANGED') throw error;
    parts.push(error.partial);
  } finally {
    decoder.free();
  }
  return { parts, errors };
}

function joinParts(parts, float) {
  parts = parts.filter((p) => p.samplesDecoded > 0);
  if (float) {
    const channels = parts.length ? parts[0].channelData.length : 0;
    return interleave(Array.from({ length: channels }, (_, c) => {
      const all = parts.map((p) => p.channelData[c]);
      const out = new Float32Array(all.reduce((n, a) => n + a.length, 0));
      let at = 0;
      for (const a of all) { out.set(a, at); at += a.length; }
      return out;
    }));
  }
  const all = parts.map((p) => p.pcm);
  const out = new Int16Array(all.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of all) { out.set(a, at); at += a.length; }
  return out;
}

test('the Decoder fed in small pieces gives the frame path\'s float output and the player\'s int16', async () => {
  for (const stream of streams) {
    const bytes = readFileSync(stream);
    const expected = floatOracle(stream, ['--frames']);
    for (const size of [1, 7, 417, 4096, bytes.length]) {
      if (size === 1 && bytes.length > 20000) continue;
      const { parts } = await pushDecode(bytes, size, { format: 'float32' });
      assert.ok(bytesOf(joinParts(parts, true)).equals(bytesOf(expected)), `${name(stream)} in pieces of ${size}`);
    }
  }
  for (const stream of clean) {
    const bytes = readFileSync(stream);
    const { pcm } = await decode(bytes, { format: 'int16' });
    const { parts } = await pushDecode(bytes, 777, { format: 'int16' });
    assert.ok(bytesOf(joinParts(parts, false)).equals(bytesOf(pcm)), `${name(stream)}: Decoder and decode() differ`);
    const first = parts.find((p) => p.samplesDecoded > 0);
    assert.equal(first.sampleRate, (await info(bytes)).sampleRate);
  }
});

test('damaged frames are reported in the Decoder\'s errors', async () => {
  // A byte of the fourth frame's allocation flipped: its checksum fails.
  const bytes = Buffer.from(readFileSync(join(golden, 'l2-48k-stereo-256-crc.mp2')));
  bytes[768 * 3 + 7] ^= 0xff;
  const { errors } = await pushDecode(bytes, 1000, {});
  assert.deepEqual(errors.map((e) => [e.code, e.frameNumber, e.inputBytes]), [['CRC_MISMATCH', 3, 768 * 3]]);
  for (const e of errors) {
    assert.equal(typeof e.message, 'string');
    assert.ok(e.message.length > 0);
    assert.ok(['CRC_MISMATCH', 'OUT_OF_BITS', 'RESERVOIR_SHORT', 'BAD_SIDE_INFO', 'ILLEGAL_ALLOCATION'].includes(e.code), e.code);
    assert.ok(Number.isInteger(e.frameNumber) && Number.isInteger(e.inputBytes));
  }
});

test('bad input rejects with an Error that says why', async () => {
  const cases = [
    [new Uint8Array(0), 'NO_AUDIO'],
    [new TextEncoder().encode('not audio at all, just some text\n'.repeat(100)), 'NO_AUDIO'],
    [Uint8Array.from({ length: 100000 }, (_, i) => (i * 7919) & 0xff), 'NO_AUDIO'],
  ];
  for (const [bytes, code] of cases) {
    await assert.rejects(decode(bytes), (e) => e instanceof Error && e.code === code && /frame/i.test(e.message));
    await assert.rejects(info(bytes), (e) => e instanceof Error && e.code === code);
  }
  await assert.rejects(decode('song.mp3'), TypeError);
  await assert.rejects(decode(null), TypeError);
  await assert.rejects(decode(new Uint8Array(10), { format: 'int24' }), RangeError);
  await assert.rejects(decode(new Uint8Array(10), { channels: 'surround' }), RangeError);
  await assert.rejects(decode(new Uint8Array(10), { gain: -1 }), RangeError);
  await assert.rejects(decode(new Uint8Array(10), { gain: NaN }), RangeError);
  const decoder = new Decoder();
  assert.throws(() => decoder.decode(new Uint8Array(10)), (e) => e.code === 'NOT_READY');
  await decoder.ready;
  decoder.free();
  assert.throws(() => decoder.decode(new Uint8Array(10)), (e) => e.code === 'FREED');
  decoder.free();
  // Every cut of a stream decodes to a prefix of the player's output or
  // rejects; the module never traps.
  const data = readFileSync(join(golden, 'l3-44k-joint-128.mp3'));
  for (const cut of [3, 200, 417, 1000, 5000, data.length >> 1]) {
    const cutPath = join(work, `cut${cut}.mp3`);
    writeFileSync(cutPath, data.subarray(0, cut));
    const expected = playerOutput(cutPath);
    const { result, error } = await decodeOrPartial(data.subarray(0, cut), { format: 'int16' });
    if (!result) {
      assert.equal(expected.pcm.length, 0);
      assert.equal(error.code, 'NO_AUDIO');
    } else {
      assert.ok(bytesOf(result.pcm).equals(expected.pcm), `cut at ${cut}`);
    }
  }
});

test('free() and finished calls return the memory', async () => {
  const bytes = readFileSync(join(golden, 'l3-44k-vbr-v2.mp3'));
  await decode(bytes);  // the first call's one-time allocations
  const before = await heapInUse();
  for (let k = 0; k < 3; k++) {
    await decode(bytes);
    await decode(bytes, { format: 'int16' });
    await info(bytes);
    await decode(new Uint8Array(100)).catch(() => {});
    const d = new Decoder({ format: k % 2 ? 'int16' : 'float32' });
    await d.ready;
    assert.ok((await heapInUse()) > before, 'a live decoder holds memory');
    d.decode(bytes.subarray(0, 50000));
    d.free();
  }
  assert.equal(await heapInUse(), before);
});

test('info() gives the stream\'s facts and tags', async () => {
  const stream = join(golden, 'l3-44k-joint-128.mp3');
  const bytes = readFileSync(stream);
  const facts = await info(bytes);
  const { samplesDecoded } = await decode(bytes);
  assert.equal(facts.sampleRate, 44100);
  assert.equal(facts.channels, 2);
  assert.equal(facts.layer, 3);
  assert.equal(facts.version, 1);
  assert.equal(facts.exact, true);
  assert.equal(facts.samples, samplesDecoded);
  assert.ok(Math.abs(facts.duration - samplesDecoded / 44100) < 1e-9);
  assert.equal((await info(bytes, { channels: 'mono' })).channels, 1);
  // Tags and a picture, written by lame.
  const tagged = join(work, 'tagged.mp3');
  const picture = join(work, 'cover.png');
  const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
    '1f15c4890000000d49444154789c6360000002000154a24f5b0000000049454e44ae426082', 'hex');
  writeFileSync(picture, png);
  execFileSync('lame', ['--quiet', '--decode', stream, join(work, 'plain.wav')], { stdio: 'ignore' });
  execFileSync('lame', ['--quiet', '-b', '96', '--tt', 'Título', '--ta', 'Artist', '--tl', 'Album', '--ty', '2024',
    '--tn', '7', '--ti', picture, join(work, 'plain.wav'), tagged], { stdio: 'ignore' });
  const t = await info(readFileSync(tagged));
  assert.equal(t.tags.title, 'Título');
  assert.equal(t.tags.artist, 'Artist');
  assert.equal(t.tags.album, 'Album');
  assert.equal(t.tags.track, '7');
  assert.equal(t.infoFrame, true);
  assert.equal(t.pictures.length, 1);
  assert.equal(t.pictures[0].mimeType, 'image/png');
  assert.ok(Buffer.from(t.pictures[0].data).equals(png));
});

test('the worker entry decodes on a thread and transfers the samples', async () => {
  const { DecoderWorker } = await import(pathToFileURL(join(packageDir, 'worker.js')));
  const worker = new DecoderWorker();
  try {
    const bytes = readFileSync(join(golden, 'l3-44k-joint-128.mp3'));
    const direct = await decode(bytes);
    const remote = await worker.decode(bytes);
    assert.equal(remote.samplesDecoded, direct.samplesDecoded);
    direct.channelData.forEach((c, k) => assert.ok(bytesOf(remote.channelData[k]).equals(bytesOf(c))));
    const { pcm } = await worker.decode(bytes, { format: 'int16' });
    assert.ok(bytesOf(pcm).equals(bytesOf((await decode(bytes, { format: 'int16' })).pcm)));
    assert.equal((await worker.info(bytes)).samples, direct.samplesDecoded);
    await assert.rejects(worker.decode(new Uint8Array(10)), (e) => e instanceof Error && e.code === 'NO_AUDIO');
    const copy = new Uint8Array(bytes);
    await worker.decode(copy, { transfer: true });
    assert.equal(copy.byteLength, 0, 'the input was transferred');
  } finally {
    await worker.terminate();
  }
});

test('the package reports the library\'s version', async () => {
  const manifest = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8'));
  assert.equal(await version(), manifest.version);
});
