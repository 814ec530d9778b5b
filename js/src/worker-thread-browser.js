// The decoding thread of tembra/worker in browsers (a module Web Worker).
import * as api from './browser.js';
import { answer } from './worker-protocol.js';

self.onmessage = (event) => answer(api, event.data, (reply, transfer) => self.postMessage(reply, transfer));
