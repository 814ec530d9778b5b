// One timed decode for bench/js_bench.sh, in a fresh Node process:
//   node js_bench.mjs tembra PACKAGE_DIR STREAM cold|warm
//   node js_bench.mjs mpg123-decoder PEERS_DIR STREAM cold|warm
// prints the CPU seconds (user + system, all of the process's threads) of
// decoding the whole stream to float32 channel data, and the samples. The
// module is loaded before timing; "warm" also decodes the stream's first
// megabyte with another decoder first, so that V8 has compiled the hot
// functions with its optimising tier (their compilation otherwise runs on
// other threads during the timed decode and is counted).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [which, dir, stream, mode] = process.argv.slice(2);
const bytes = new Uint8Array(readFileSync(stream));
let run;
if (which === 'tembra') {
  const { Decoder, decode } = await import(pathToFileURL(join(dir, 'index.js')));
  const warm = new Decoder();  // the module instantiated before timing
  await warm.ready;
  if (mode === 'warm') { warm.decode(bytes.subarray(0, 1 << 20)); warm.flush(); }
  warm.free();
  run = () => decode(bytes);
} else if (which === 'mpg123-decoder') {
  const { MPEGDecoder } = await import(pathToFileURL(join(dir, 'node_modules/mpg123-decoder/index.js')));
  if (mode === 'warm') {
    const warm = new MPEGDecoder();
    await warm.ready;
    warm.decode(bytes.subarray(0, 1 << 20));
    warm.free();
  }
  const decoder = new MPEGDecoder();
  await decoder.ready;
  run = async () => decoder.decode(bytes);
} else {
  throw new Error(`unknown decoder ${which}`);
}
await new Promise((resolve) => setTimeout(resolve, mode === 'warm' ? 500 : 0));
const before = process.cpuUsage();
const result = await run();
const used = process.cpuUsage(before);
console.log(((used.user + used.system) / 1e6).toFixed(3), result.samplesDecoded);
