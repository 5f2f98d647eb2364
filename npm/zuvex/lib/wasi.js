'use strict';
// Runs zuvex's WebAssembly build under Node's WASI as the native binary
// runs: the arguments as given, the root found as written (relative to the
// current folder, or absolute), the standard streams the tool's own (its
// bytes written straight to the descriptors), and its exit status.
//
// As a command:  node wasi.js [--max-memory=<MiB>] <zuvex.wasm> [argument...]
// As a module:   run(wasmFile, args[, options]) returns the exit status;
//                command(wasmFile, args) the program and arguments that run
//                it in a process of its own, for spawn.
//
// Node 20 and later. Node 18 gives WASI only to a process started with
// --experimental-wasi-unstable-preview1, which this file cannot set.

const v8 = require('node:v8');
// Node 20 corrupts its own heap when a WASI call follows a growth of the
// module's memory, through V8's fast calls into its API; they go before
// node:wasi is loaded.
v8.setFlagsFromString('--no-turbo-fast-api-calls');

const fs = require('node:fs');
const path = require('node:path');

// Node's WASI, without the warning that it is experimental: the tool's
// standard error holds its own line alone. Any other warning goes on.
let WASI;
function loadWasi() {
  if (WASI) return WASI;
  const emitWarning = process.emitWarning;
  process.emitWarning = function (warning, ...rest) {
    const type = typeof rest[0] === 'string' ? rest[0] : rest[0]?.type;
    if (type === 'ExperimentalWarning' && String(warning).startsWith('WASI ')) return;
    return emitWarning.call(this, warning, ...rest);
  };
  try {
    ({ WASI } = require('node:wasi'));
    return WASI;
  } catch {
    throw new Error(`Node ${process.version} has no WASI: Node 20 or later runs zuvex's WebAssembly build`);
  } finally {
    process.emitWarning = emitWarning;
  }
}

const PAGE = 64 << 10;
const MOST_PAGES = 65536;  // 4 GiB: all that 32-bit addresses reach

// Reads an unsigned LEB128 number at `at`: [value, offset after it].
function leb(bytes, at) {
  let value = 0;
  let scale = 1;
  for (;;) {
    const byte = bytes[at++];
    if (byte === undefined) throw new Error('the module is cut short');
    value += (byte & 0x7f) * scale;
    if ((byte & 0x80) === 0) return [value, at];
    scale *= 128;
  }
}

// The pages of memory the module imports at least, from its import
// section: the memory is made here, so that it can be bounded.
function importedMemoryPages(bytes) {
  let at = 8;  // past the magic number and the version
  while (at < bytes.length) {
    const id = bytes[at];
    const [size, start] = leb(bytes, at + 1);
    if (id === 2) {
      let [count, p] = leb(bytes, start);
      for (; count > 0; count--) {
        for (let name = 0; name < 2; name++) {  // the module's, the field's
          const [length, after] = leb(bytes, p);
          p = after + length;
        }
        const kind = bytes[p++];
        if (kind === 2) return leb(bytes, p + 1)[0];  // limits: flags, least
        if (kind === 0) {  // a function: its type
          p = leb(bytes, p)[1];
        } else if (kind === 1) {  // a table: its type, then limits
          const flags = bytes[p + 1];
          p = leb(bytes, p + 2)[1];
          if (flags & 1) p = leb(bytes, p)[1];
        } else {  // a global: its type and mutability
          p += 2;
        }
      }
    }
    at = start + size;
  }
  throw new Error('the module imports no memory');
}

const modules = new Map();  // compiled once a process

function compile(wasmFile) {
  let compiled = modules.get(wasmFile);
  if (!compiled) {
    const bytes = fs.readFileSync(wasmFile);
    compiled = { module: new WebAssembly.Module(bytes), pages: importedMemoryPages(bytes) };
    modules.set(wasmFile, compiled);
  }
  return compiled;
}

// The current folder for the module, whose own starts at "/".
function currentFolder() {
  try {
    return process.cwd();
  } catch {
    return path.isAbsolute(process.env.PWD ?? '') ? process.env.PWD : undefined;
  }
}

// Runs the module with `args` (the tool's arguments, the program name left
// out) on the given descriptors and returns its exit status. Options:
// stdin, stdout, stderr (descriptors, the process's own by default) and
// maxMemory (bytes, 4 GiB at most). The run is synchronous: a descriptor
// the caller itself reads from would never be read.
function run(wasmFile, args, options = {}) {
  const WASI = loadWasi();
  const { module, pages } = compile(wasmFile);
  const most = Math.min(MOST_PAGES, Math.floor((options.maxMemory ?? MOST_PAGES * PAGE) / PAGE));
  const memory = new WebAssembly.Memory({ initial: pages, maximum: Math.max(pages, most) });
  const here = currentFolder();
  const wasi = new WASI({
    version: 'preview1',
    args: ['zuvex', ...args.map(String)],
    env: here === undefined ? {} : { PWD: here },
    preopens: { '/': '/' },  // every path as the host has it
    stdin: options.stdin ?? 0,
    stdout: options.stdout ?? 1,
    stderr: options.stderr ?? 2,
    returnOnExit: true,
  });
  const instance = new WebAssembly.Instance(module, { ...wasi.getImportObject(), env: { memory } });
  return wasi.start({ exports: { _start: instance.exports._start, memory } });
}

// The program and arguments that run the module as a process of its own.
function command(wasmFile, args) {
  return [process.execPath, [__filename, wasmFile, ...args]];
}

// A failure of the runner or the module (no WASI, no module, a trap), as
// one line as the tool's, and status 2.
function fail(message) {
  fs.writeSync(2, `zuvex: ${message}\n`);
  process.exitCode = 2;
}

function main(argv) {
  let maxMemory;
  if (argv[0]?.startsWith('--max-memory=')) {
    maxMemory = Number(argv.shift().slice('--max-memory='.length)) * (1 << 20);
  }
  const [wasmFile, ...args] = argv;
  if (wasmFile === undefined || !(maxMemory === undefined || maxMemory > 0)) {
    fail('usage: node wasi.js [--max-memory=<MiB>] <zuvex.wasm> [argument...]');
    return;
  }
  try {
    loadWasi();
    compile(wasmFile);
  } catch (error) {
    fail(WASI ? `cannot load ${wasmFile}: ${error.message}` : error.message);
    return;
  }
  try {
    process.exitCode = run(wasmFile, args, { maxMemory });
  } catch (error) {
    // Memory or stack that cannot be had, or a trap: never a stack trace.
    fail(error instanceof RangeError ? 'out of memory'
                                     : `the WebAssembly module failed: ${error.message}`);
  }
}

if (require.main === module) main(process.argv.slice(2));

module.exports = { run, command };
