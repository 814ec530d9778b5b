// tembra/worker: decode() and info() off the main thread (a Web Worker in
// browsers, a worker thread in Node), the samples transferred back.
import type { Bytes, DecodeOptions, FloatResult, Info, Int16Result, Options } from './index.js';

export interface WorkerOptions {
  /** Transfer the input's buffer to the worker instead of copying it (it is then unusable here). */
  transfer?: boolean;
}

export class DecoderWorker {
  constructor();
  decode(bytes: Bytes, options?: DecodeOptions & WorkerOptions & { format?: 'float32' }): Promise<FloatResult>;
  decode(bytes: Bytes, options: DecodeOptions & WorkerOptions & { format: 'int16' }): Promise<Int16Result>;
  info(bytes: Bytes, options?: Options & WorkerOptions & { scan?: boolean }): Promise<Info>;
  /** Ends the worker; calls still waiting reject. */
  terminate(): Promise<void>;
}
