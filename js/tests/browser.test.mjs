// The package in a browser: headless Chromium loads a page served here on
// 127.0.0.1 that imports the browser entry (through an import map, as an
// application would name it), decodes a stream on the page, in pieces with
// the Decoder and in a Web Worker, and posts checksums back; they must be
// those of the player's and the C library's output. Environment as for
// package.test.mjs; CHROMIUM names the browser (default: chromium).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(fileURLToPath(import.meta.url), '../../..');
const packageDir = process.env.TEMBRA_JS_PACKAGE;
const player = process.env.TEMBRA_BINARY;
const oracle = process.env.TEMBRA_FLOAT_ORACLE;
const chromium = process.env.CHROMIUM || 'chromium';
const stream = join(repo, 'tests/golden/streams/l3-44k-joint-128.mp3');

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const page = `<!doctype html>
<meta charset="utf-8">
<script type="importmap">{"imports": {"tembra": "/pkg/browser.js", "tembra/worker": "/pkg/worker-browser.js"}}</script>
<script type="module">
const report = (result) => fetch('/result', { method: 'POST', body: JSON.stringify(result) });
window.onerror = (message) => report({ error: String(message) });
const hex = async (view) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256',
  new Uint8Array(view.buffer, view.byteOffset, view.byteLength))), (b) => b.toString(16).padStart(2, '0')).join('');
const interleave = (channels) => {
  const n = channels[0].length, out = new Float32Array(n * channels.length);
  channels.forEach((c, k) => { for (let i = 0; i < n; i++) out[i * channels.length + k] = c[i]; });
  return out;
};
try {
  const { decode, Decoder } = await import('tembra');
  const { DecoderWorker } = await import('tembra/worker');
  const bytes = new Uint8Array(await (await fetch('/stream.mp3')).arrayBuffer());
  const int16 = await decode(bytes, { format: 'int16' });
  const float32 = await decode(bytes);
  const decoder = new Decoder({ format: 'int16' });
  await decoder.ready;
  const parts = [];
  for (let at = 0; at < bytes.length; at += 1000) parts.push(decoder.decode(bytes.subarray(at, at + 1000)).pcm);
  parts.push(decoder.flush().pcm);
  decoder.free();
  const pushed = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => { pushed.set(p, at); return at + p.length; }, 0);
  const worker = new DecoderWorker();
  const remote = await worker.decode(bytes, { format: 'int16' });
  await worker.terminate();
  let rejected = '';
  try { await decode(new Uint8Array(64)); } catch (e) { rejected = e instanceof Error ? e.code : 'not an Error'; }
  await report({
    int16: await hex(int16.pcm), float32: await hex(interleave(float32.channelData)),
    pushed: await hex(pushed), worker: await hex(remote.pcm), rejected,
  });
} catch (e) {
  await report({ error: String(e && e.stack || e) });
}
</script>`;

const types = { '.js': 'text/javascript', '.wasm': 'application/wasm', '.json': 'application/json' };

function serve(onResult) {
  return createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (request.method === 'POST' && url.pathname === '/result') {
      let body = '';
      request.on('data', (d) => { body += d; });
      request.on('end', () => { response.end('ok'); onResult(JSON.parse(body)); });
      return;
    }
    try {
      if (url.pathname === '/') {
        response.setHeader('Content-Type', 'text/html');
        response.end(page);
      } else if (url.pathname === '/stream.mp3') {
        response.end(readFileSync(stream));
      } else if (url.pathname.startsWith('/pkg/')) {
        const file = normalize(join(packageDir, url.pathname.slice(5)));
        if (!file.startsWith(packageDir)) throw new Error('outside the package');
        response.setHeader('Content-Type', types[extname(file)] || 'application/octet-stream');
        response.end(readFileSync(file));
      } else {
        response.statusCode = 404;
        response.end();
      }
    } catch {
      response.statusCode = 404;
      response.end();
    }
  });
}

test('headless Chromium decodes with the browser entry to the native checksums', { timeout: 120000 }, async () => {
  assert.ok(spawnSync(chromium, ['--version']).status === 0,
    `${chromium} is missing: scripts/install-deps.sh js (or test) installs Debian's chromium`);
  const work = mkdtempSync(join(tmpdir(), 'tembra-browser-'));
  const work2 = mkdtempSync(join(tmpdir(), 'tembra-player-'));
  spawnSync(player, ['-s', stream], { cwd: work2, stdio: 'ignore' });
  const expectedInt16 = sha256(readFileSync(join(work2, 'testout.raw')));
  const expectedFloat = sha256(execFileSync(oracle, [stream], { maxBuffer: 1 << 28 }));
  rmSync(work2, { recursive: true, force: true });

  let resolveResult;
  const result = new Promise((r) => { resolveResult = r; });
  const server = serve((r) => resolveResult(r));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = spawn(chromium, ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
    '--no-first-run', '--no-default-browser-check', `--user-data-dir=${join(work, 'profile')}`, url],
  { stdio: 'ignore', detached: true });
  let timer;
  try {
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('no result from the page within 90 s')), 90000);
    });
    const got = await Promise.race([result, timeout]);
    assert.equal(got.error, undefined, got.error);
    assert.equal(got.int16, expectedInt16, 'int16 in the page');
    assert.equal(got.float32, expectedFloat, 'float32 in the page');
    assert.equal(got.pushed, expectedInt16, 'the Decoder in pieces');
    assert.equal(got.worker, expectedInt16, 'the Web Worker');
    assert.equal(got.rejected, 'NO_AUDIO');
  } finally {
    clearTimeout(timer);
    try { process.kill(-browser.pid, 'SIGKILL'); } catch { /* already gone */ }
    server.close();
    rmSync(work, { recursive: true, force: true });
  }
});
