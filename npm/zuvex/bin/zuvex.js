#!/usr/bin/env node
'use strict';
// Runs the platform's zuvex binary with the arguments as given. Standard
// streams are the binary's own (inherited, so bytes pass untouched), and the
// exit status is the binary's.
const { spawnSync } = require('node:child_process');
const { binaryPath } = require('../lib/platform.js');

let binary;
try {
  binary = binaryPath();
} catch (error) {
  process.stderr.write(`zuvex: ${error.message}\n`);
  process.exit(2);
}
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
