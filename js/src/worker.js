// tembra/worker in Node: decode() and info() on a worker thread, the
// samples transferred back.
import { Worker } from 'node:worker_threads';
import { Client } from './worker-protocol.js';

export class DecoderWorker {
  constructor() {
    const worker = new Worker(new URL('./worker-thread.js', import.meta.url));
    this._client = new Client((message, transfer) => worker.postMessage(message, transfer),
      () => worker.terminate().then(() => undefined));
    worker.on('message', (message) => this._client.receive(message));
    worker.on('error', (error) => this._client.fail(error));
    worker.on('exit', () => this._client.fail(new Error('tembra worker: the thread ended')));
    // Idle, the thread does not keep the process alive.
    this._worker = worker;
    this._pending = 0;
    worker.unref();
  }

  async _call(call, bytes, options, transfer) {
    if (this._pending++ === 0) this._worker.ref();
    try {
      return await this._client.call(call, bytes, options, transfer);
    } finally {
      if (--this._pending === 0) this._worker.unref();
    }
  }

  decode(bytes, options = {}) { return this._call('decode', bytes, options, Boolean(options.transfer)); }
  info(bytes, options = {}) { return this._call('info', bytes, options, Boolean(options.transfer)); }
  terminate() { return this._client.terminate(); }
}
