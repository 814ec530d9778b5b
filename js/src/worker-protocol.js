// The messages between the worker entries and the thread that decodes: a
// request { id, call: 'decode' | 'info', bytes, options } and a reply
// { id, result } or { id, error: { message, code, partial } }. Results are
// sent back with their sample buffers transferred, not copied.

export function transferables(result) {
  const list = [];
  const add = (a) => { if (a && a.buffer instanceof ArrayBuffer && !list.includes(a.buffer)) list.push(a.buffer); };
  if (result) {
    (result.channelData || []).forEach(add);
    add(result.pcm);
    (result.pictures || []).forEach((p) => add(p.data));
  }
  return list;
}

// Runs one request against the package's API and posts the reply.
export async function answer(api, message, post) {
  const { id, call, bytes, options } = message;
  try {
    if (call !== 'decode' && call !== 'info') throw new Error(`tembra worker: unknown call ${String(call)}`);
    const result = await api[call](bytes, options);
    post({ id, result }, transferables(result));
  } catch (error) {
    const partial = error && error.partial;
    post({ id, error: { message: String(error && error.message), code: error && error.code, name: error && error.name, partial } },
      transferables(partial));
  }
}

// The caller's side: one worker, requests matched to replies by id.
export class Client {
  constructor(send, terminate) {
    this._send = send;
    this._terminate = terminate;
    this._next = 1;
    this._waiting = new Map();
  }

  receive(message) {
    const waiting = this._waiting.get(message.id);
    if (!waiting) return;
    this._waiting.delete(message.id);
    if (message.error) {
      const Type = message.error.name === 'TypeError' ? TypeError : message.error.name === 'RangeError' ? RangeError : Error;
      const error = new Type(message.error.message);
      if (message.error.code !== undefined) error.code = message.error.code;
      if (message.error.partial) error.partial = message.error.partial;
      waiting.reject(error);
    } else {
      waiting.resolve(message.result);
    }
  }

  fail(error) {
    for (const waiting of this._waiting.values()) waiting.reject(error);
    this._waiting.clear();
  }

  call(call, bytes, options = {}, transfer = false) {
    const id = this._next++;
    return new Promise((resolve, reject) => {
      this._waiting.set(id, { resolve, reject });
      let data = bytes;
      const list = [];
      if (transfer) {
        if (data instanceof ArrayBuffer) list.push(data);
        else if (ArrayBuffer.isView(data)) list.push(data.buffer);
      }
      try {
        this._send({ id, call, bytes: data, options }, list);
      } catch (error) {
        this._waiting.delete(id);
        reject(error);
      }
    });
  }

  terminate() {
    this.fail(new Error('tembra worker: terminated'));
    return this._terminate();
  }
}
