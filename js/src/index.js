// The package in Node: the module's bytes come from the file beside this one.
import { readFile } from 'node:fs/promises';
import { createApi } from './core.js';

const api = createApi(async (imports) => {
  const bytes = await readFile(new URL('./tembra.wasm', import.meta.url));
  const { instance } = await WebAssembly.instantiate(bytes, imports);
  return instance;
});

export const { decode, info, Decoder, heapInUse, version } = api;
