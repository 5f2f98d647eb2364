'use strict';
// Runs zuvex's WebAssembly build under Node's WASI as the native binary
// runs: the arguments as given, the root found as written (relative to the
// current folder, or absolute), the standard streams the tool's own (its
// bytes written straight to the descriptors), and its exit status.
//
// As a command:  node wasi.js [--max-memory=<MiB>] <zuvex.wasm> [argument...]
// As a module:   runTool(wasmFile, args[, options]) resolves to the exit
//                status, having written any failure of its own as the
//                tool's one line; command(wasmFile, args) gives the program
//                and arguments that run it in a process of its own.
//
// WASI passes the module strings, which Node makes UTF-8, and knows no
// current folder, no limits and no links of the host: the arguments' and
// the current folder's bytes and the free descriptors go to the module in
// variables this runner alone sets (ZUVEX_ARGS, ZUVEX_CWD, in hex, and
// ZUVEX_DESCRIPTORS), and the module resolves links before a "..". The run
// moves to a thread with a stack of its own where the process's stack may
// be small, and to a process without V8's guard regions where the address
// space cannot hold them.
//
// Node 20 and later. Node 18 gives WASI only to a process started with
// --experimental-wasi-unstable-preview1, which this file cannot set.

const v8 = require('node:v8');
// Node 20 corrupts its own heap when a WASI call follows a growth of the
// module's memory, through V8's fast calls into its API; they go before
// node:wasi is loaded.
v8.setFlagsFromString('--no-turbo-fast-api-calls');

const fs = require('node:fs');
const host = require('./host.js');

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


// A failure of the runner's own, written as the tool writes its one line.
class RunFailure extends Error {
  constructor(line) {
    super(Buffer.isBuffer(line) ? line.toString() : line);
    this.line = Buffer.isBuffer(line) ? line : Buffer.from(line);
  }
}

// Memory that V8 cannot reserve with its guard regions.
class NoRoomForGuards extends Error {}

// Linux's texts for the errors the runner meets itself, as the module's.
const REASONS = {
  EACCES: 'Permission denied',
  ELOOP: 'Too many levels of symbolic links',
  EMFILE: 'Too many open files',
  ENAMETOOLONG: 'File name too long',
  ENOENT: 'No such file or directory',
  ENOTDIR: 'Not a directory',
};

function cannotRead(root, error) {
  const reason = REASONS[error.code] ?? error.message;
  return new RunFailure(Buffer.concat([Buffer.from('cannot read '), host.shownPath(root),
                                       Buffer.from(`: ${reason}`)]));
}

// What the module is told of the host (see the head of this file). The
// current folder only matters to a relative root.
function hostVariables(args) {
  if (args.length === 0) return {};
  const bytes = args.map((arg) => host.bytesOf(arg) ?? Buffer.from(String(arg)));
  const root = bytes[0];
  if (host.bytesOf(args[0]) === undefined) {
    throw cannotRead(root, new Error('a path that is not UTF-8 reaches Node only as U+FFFD here'));
  }
  const env = { ZUVEX_ARGS: bytes.map((b) => b.toString('hex')).join(',') };
  if (root.length > 0 && root[0] !== 0x2f) {
    try {
      env.ZUVEX_CWD = host.currentFolder().toString('hex');
    } catch (error) {
      throw cannotRead(root, error);
    }
  }
  return env;
}

// What a run needs, made where it runs: a thread's stack and V8's state
// are the thread's own.
function makeMemory(pages, maxMemory) {
  const most = Math.min(MOST_PAGES, Math.floor((maxMemory ?? MOST_PAGES * PAGE) / PAGE));
  const guarded = !process.execArgv.includes('--disable-wasm-trap-handler');
  // V8 reserves 10 GiB of address space for a memory behind guard regions,
  // and else the memory's maximum: halved until a limit holds it.
  for (let maximum = Math.max(pages, most); ; maximum = Math.max(pages, maximum >> 1)) {
    try {
      return new WebAssembly.Memory({ initial: pages, maximum });
    } catch (error) {
      if (!(error instanceof RangeError)) throw error;
      if (guarded) throw new NoRoomForGuards();
      if (maximum === pages) throw new RunFailure('out of memory');
    }
  }
}

// Runs the module on this thread; the exit status.
function runHere(job) {
  const WASI = loadWasi();
  const { module, pages } = compile(job.wasmFile);
  const memory = makeMemory(pages, job.maxMemory);
  const env = { ...job.env };
  // Counted last: what this runner and Node hold is taken; two are kept
  // for the root the host opens for the module and Node's own needs.
  const free = host.freeDescriptors();
  if (free !== undefined) env.ZUVEX_DESCRIPTORS = String(Math.max(0, free - 2));
  const wasi = new WASI({
    version: 'preview1',
    args: ['zuvex', ...job.args],
    env,
    preopens: { '/': '/' },  // every path as the host has it
    stdin: job.stdin ?? 0,
    stdout: job.stdout ?? 1,
    stderr: job.stderr ?? 2,
    returnOnExit: true,
  });
  const instance = new WebAssembly.Instance(module, { ...wasi.getImportObject(), env: { memory } });
  try {
    return wasi.start({ exports: { _start: instance.exports._start, memory } });
  } catch (error) {
    // Memory or stack that cannot be had, or a trap: never a stack trace.
    throw new RunFailure(error instanceof RangeError
      ? 'out of memory' : `the WebAssembly module failed: ${error.message}`);
  }
}

// A stack this large holds V8's own limit for the main thread with room.
const STACK_FOR_MAIN_THREAD = 2 << 20;

// Runs the module on a thread with a stack of its own size; the status.
function runInThread(job) {
  const { Worker } = require('node:worker_threads');
  return new Promise((resolve, reject) => {
    const worker = new Worker(__filename, {
      workerData: { zuvexJob: job },
      resourceLimits: { stackSizeMb: 4 },
      stdin: false,
    });
    worker.once('message', (outcome) => {
      if (outcome.status !== undefined) resolve(outcome.status);
      else if (outcome.noRoomForGuards) reject(new NoRoomForGuards());
      else reject(new RunFailure(Buffer.from(outcome.line)));
    });
    worker.once('error', (error) => {
      reject(new RunFailure(error.code === 'ERR_WORKER_OUT_OF_MEMORY' || error instanceof RangeError
        ? 'out of memory' : `cannot start a thread: ${error.message}`));
    });
  });
}

// Runs the runner again in a process without V8's guard regions, where
// the address space cannot hold them; the status, or the signal's.
function runWithoutGuards(job) {
  if (!process.allowedNodeEnvironmentFlags.has('--disable-wasm-trap-handler')) {
    throw new RunFailure('out of memory');
  }
  const memoryFlag = job.maxMemory === undefined ? [] : [`--max-memory=${job.maxMemory / (1 << 20)}`];
  const [program, args] = host.spawnable(process.execPath, [
    '--disable-wasm-trap-handler', __filename, ...memoryFlag, job.wasmFile, ...job.bytes]);
  const result = require('node:child_process').spawnSync(program, args, { stdio: 'inherit' });
  if (result.error) throw new RunFailure(`cannot run Node: ${result.error.message}`);
  if (result.signal) process.kill(process.pid, result.signal);
  return result.status ?? 2;
}

// Runs the module as the tool runs (see the head of this file) and
// resolves to its exit status; a failure of the runner's own is written as
// the tool's one line, with status 2. `args` are strings or Buffers.
// Options: maxMemory (bytes, 4 GiB at most).
async function runTool(wasmFile, args, options = {}) {
  const job = { wasmFile, maxMemory: options.maxMemory };
  try {
    if (args.length > 0 && host.standardOutputClosed()) {
      throw new RunFailure('cannot write output: Bad file descriptor');
    }
    try {
      loadWasi();
      compile(wasmFile);
    } catch (error) {
      throw new RunFailure(WASI ? `cannot load ${wasmFile}: ${error.message}` : error.message);
    }
    job.env = hostVariables(args);
    job.bytes = args;
    job.args = args.map(String);
    const stack = host.stackLimit();
    try {
      return stack >= STACK_FOR_MAIN_THREAD ? runHere(job) : await runInThread(job);
    } catch (error) {
      if (!(error instanceof NoRoomForGuards)) throw error;
      return runWithoutGuards(job);
    }
  } catch (error) {
    if (!(error instanceof RunFailure)) throw error;
    fs.writeSync(2, Buffer.concat([Buffer.from('zuvex: '), error.line, Buffer.from('\n')]));
    return 2;
  }
}

// The program and arguments that run the module as a process of its own.
function command(wasmFile, args) {
  return [process.execPath, [__filename, wasmFile, ...args]];
}

// The runner's own arguments, then the tool's: strings or Buffers.
async function main(argv) {
  let maxMemory;
  if (String(argv[0]).startsWith('--max-memory=')) {
    maxMemory = Number(String(argv.shift()).slice('--max-memory='.length)) * (1 << 20);
  }
  const [wasmFile, ...args] = argv;
  if (wasmFile === undefined || !(maxMemory === undefined || maxMemory > 0)) {
    fs.writeSync(2, 'zuvex: usage: node wasi.js [--max-memory=<MiB>] <zuvex.wasm> [argument...]\n');
    return 2;
  }
  return runTool(String(wasmFile), args, { maxMemory });
}

// A thread started by runInThread: the run, and how it went.
function runAsThread(port, job) {
  try {
    port.postMessage({ status: runHere(job) });
  } catch (error) {
    if (error instanceof NoRoomForGuards) port.postMessage({ noRoomForGuards: true });
    else if (error instanceof RunFailure) port.postMessage({ line: error.line });
    else throw error;
  }
}

const threads = require('node:worker_threads');
if (!threads.isMainThread && threads.workerData?.zuvexJob) {
  runAsThread(threads.parentPort, threads.workerData.zuvexJob);
} else if (require.main === module) {
  main(host.processArguments()).then((status) => { process.exitCode = status; });
}

module.exports = { runTool, command };
