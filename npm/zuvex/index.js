'use strict';
// zuvex for build scripts: the catalogue of a folder, as an object or as the
// exact output bytes.
const { spawn } = require('node:child_process');
const { locate } = require('./lib/platform.js');

// The program and arguments that run zuvex on `folder`: the platform
// binary, or Node running the WebAssembly build.
function commandFor(folder) {
  const found = locate();
  if (found.wasm) return require('./lib/wasi.js').command(found.wasm, [folder]);
  return [found.binary, [folder]];
}

// What the tool says, with status 1, when it is given no folder.
const USAGE = 'Usage: zuvex <folder_path>';

// Runs zuvex on `folder`; resolves to its output bytes, or rejects with the
// tool's stderr line as the message and its exit status as `status`/`code`.
// A folder that is not a string is no folder: the rejection is the tool's
// own for none, its usage line with status 1 (as a TypeError).
function scanText(folder) {
  return new Promise((resolve, reject) => {
    if (typeof folder !== 'string') {
      reject(Object.assign(new TypeError(USAGE), { status: 1, code: 1 }));
      return;
    }
    let child;
    try {
      const [program, args] = commandFor(folder);
      child = spawn(program, args, {
        stdio: ['ignore', 'pipe', 'pipe'],
        windowsHide: true,
      });
    } catch (error) {
      reject(Object.assign(new Error(`zuvex: ${error.message}`), { status: 2, code: 2 }));
      return;
    }
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', (error) => {
      reject(Object.assign(new Error(`zuvex: ${error.message}`), { status: 2, code: 2 }));
    });
    child.on('close', (status, signal) => {
      if (status === 0) {
        resolve(Buffer.concat(out));
        return;
      }
      const line = Buffer.concat(err).toString('utf8').trimEnd();
      const code = status ?? 2;
      const message = line || `zuvex: ended by ${signal ?? `status ${code}`}`;
      reject(Object.assign(new Error(message), { status: code, code }));
    });
  });
}

// The catalogue of `folder` as a plain object, in the output's key order
// (as far as JavaScript keeps it: keys that look like array indices come
// first in any object).
async function scan(folder) {
  return JSON.parse((await scanText(folder)).toString('utf8'));
}

module.exports = { scan, scanText };
// Its own default export too: TypeScript compiled to CommonJS reads
// `import zuvex from 'zuvex'` as require('zuvex').default.
module.exports.default = module.exports;
