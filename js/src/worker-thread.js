// The decoding thread of tembra/worker in Node (worker_threads).
import { parentPort } from 'node:worker_threads';
import * as api from './index.js';
import { answer } from './worker-protocol.js';

parentPort.on('message', (message) => answer(api, message, (reply, transfer) => parentPort.postMessage(reply, transfer)));
