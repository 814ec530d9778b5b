// tembra/worker in browsers: decode() and info() in a module Web Worker,
// the samples transferred back.
import { Client } from './worker-protocol.js';

export class DecoderWorker {
  constructor() {
    const worker = new Worker(new URL('./worker-thread-browser.js', import.meta.url), { type: 'module' });
    this._client = new Client((message, transfer) => worker.postMessage(message, transfer),
      async () => { worker.terminate(); });
    worker.onmessage = (event) => this._client.receive(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      this._client.fail(new Error(`tembra worker: ${event.message || 'the worker failed to start'}`));
    };
  }

  decode(bytes, options = {}) { return this._client.call('decode', bytes, options, Boolean(options.transfer)); }
  info(bytes, options = {}) { return this._client.call('info', bytes, options, Boolean(options.transfer)); }
  terminate() { return this._client.terminate(); }
}
