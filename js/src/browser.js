// The package in browsers and workers: the module is fetched from beside
// this file (compiled while it downloads, where the server sends it as
// application/wasm).
import { createApi } from './core.js';

const api = createApi(async (imports) => {
  const url = new URL('./tembra.wasm', import.meta.url);
  const response = fetch(url);
  if (WebAssembly.instantiateStreaming) {
    try {
      return (await WebAssembly.instantiateStreaming(response, imports)).instance;
    } catch (error) {
      // Served with another MIME type: compile from the bytes instead.
      if (!(error instanceof TypeError)) throw error;
    }
  }
  const reply = await fetch(url);
  if (!reply.ok) throw new Error(`tembra: could not load ${url}: HTTP ${reply.status}`);
  return (await WebAssembly.instantiate(await reply.arrayBuffer(), imports)).instance;
});

export const { decode, info, Decoder, heapInUse, version } = api;
