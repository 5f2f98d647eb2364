#!/usr/bin/env node
'use strict';
// Runs the platform's zuvex binary with the arguments as given, or the
// WebAssembly build where there is none. Standard streams are the tool's
// own (inherited, so bytes pass untouched), and the exit status is its.
const { spawnSync } = require('node:child_process');
const { locate } = require('../lib/platform.js');

let found;
try {
  found = locate();
} catch (error) {
  process.stderr.write(`zuvex: ${error.message}\n`);
  process.exit(2);
}
if (found.wasm) {
  // In this process: the module writes straight to its descriptors.
  process.exit(require('../lib/wasi.js').run(found.wasm, process.argv.slice(2)));
}
const binary = found.binary;
const result = spawnSync(binary, process.argv.slice(2), {
  stdio: 'inherit',
  windowsHide: true,
});
if (result.error) {
  process.stderr.write(`zuvex: cannot run ${binary}: ${result.error.message}\n`);
  process.exit(2);
}
if (result.signal) {
  // End the way the binary ended, where this process can.
  process.kill(process.pid, result.signal);
}
process.exit(result.status ?? 2);
