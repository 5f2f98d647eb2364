#!/usr/bin/env node
'use strict';
// Runs the platform's zuvex binary with the arguments as given, byte for
// byte, or the WebAssembly build where there is none. Standard streams are
// the tool's own (inherited, so bytes pass untouched), and the exit status
// is its. Whatever fails here ends as the tool's failures do: one line on
// standard error and status 2, never a stack trace.
function fail(message) {
  process.stderr.write(`zuvex: ${message}\n`);
  process.exit(2);
}

function runBinary(binary, args, host) {
  // Node opens /dev/null on a closed standard output, where the binary
  // would have failed to write.
  if (args.length > 0 && host.standardOutputClosed()) fail('cannot write output: Bad file descriptor');
  const [program, programArgs] = host.spawnable(binary, args);
  const result = require('node:child_process').spawnSync(program, programArgs, {
    stdio: 'inherit',
    windowsHide: true,
  });
  if (result.error) fail(`cannot run ${binary}: ${result.error.message}`);
  if (result.signal) {
    // End the way the binary ended, where this process can.
    process.kill(process.pid, result.signal);
  }
  process.exit(result.status ?? 2);
}

try {
  const host = require('../lib/host.js');
  const found = require('../lib/platform.js').locate();
  const args = host.processArguments();
  if (args.length > 0 && host.passedOnByNpm(Buffer.from(args[0]))) {
    fail(`cannot read ${host.shownPath(Buffer.from(args[0]))}: npm passes bytes that are not UTF-8 on as U+FFFD; ` +
         'run node_modules/.bin/zuvex instead');
  }
  if (found.wasm) {
    // In this process: the module writes straight to its descriptors.
    require('../lib/wasi.js').runTool(found.wasm, args).then(
      (status) => process.exit(status),
      (error) => fail(error.message));
  } else {
    runBinary(found.binary, args, host);
  }
} catch (error) {
  fail(error.message);
}
