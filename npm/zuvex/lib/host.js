'use strict';
// What the system holds that Node's own API hides or changes: the bytes of
// the arguments and of the current folder (Node turns bytes that are not
// UTF-8 into U+FFFD), a standard output that was closed (Node opens
// /dev/null in its place), and the stack and descriptor limits. Linux shows
// them in /proc; elsewhere each answer says it does not know.
const fs = require('node:fs');
const { isUtf8 } = require('node:buffer');

// The process's own arguments after the script, as Buffers of the bytes
// the system gave, where /proc/self/cmdline shows them; else as Node's
// strings. They are the last entries of the command line, whatever Node's
// own options before them.
function processArguments() {
  const args = process.argv.slice(2);
  let line;
  try {
    line = fs.readFileSync('/proc/self/cmdline');
  } catch {
    return args;
  }
  const parts = [];
  for (let at = 0; at < line.length;) {
    const end = line.indexOf(0, at);
    parts.push(line.subarray(at, end < 0 ? line.length : end));
    at = end < 0 ? line.length : end + 1;
  }
  const tail = parts.slice(parts.length - args.length);
  if (tail.length !== args.length || tail.some((bytes, i) => bytes.toString() !== args[i])) {
    return args;  // rewritten (a process title): only the strings are known
  }
  return tail;
}

// An argument's bytes, or undefined where only a string with U+FFFD is
// known, which may stand for bytes that were not UTF-8.
function bytesOf(arg) {
  if (Buffer.isBuffer(arg)) return arg;
  const text = String(arg);
  return text.includes('\ufffd') ? undefined : Buffer.from(text);
}

// Whether `bytes` may have lost bytes to npm before this process started:
// npx and npm run are Node programs too, which pass an argument that is
// not UTF-8 on with U+FFFD in place of its bytes.
function passedOnByNpm(bytes) {
  return process.env.npm_command !== undefined && bytes.includes('\ufffd');
}

// A path as the tool's messages show it: control bytes escaped, so that
// the line stays one.
function shownPath(bytes) {
  const named = { 0x0a: '\\n', 0x0d: '\\r', 0x09: '\\t' };
  const parts = [];
  for (const byte of bytes) {
    if (byte >= 0x20 && byte !== 0x7f) {
      parts.push(Buffer.of(byte));
    } else {
      parts.push(Buffer.from(named[byte] ?? `\\x${byte.toString(16).padStart(2, '0').toUpperCase()}`));
    }
  }
  return Buffer.concat(parts);
}

// The program and arguments that give `program` these arguments byte for
// byte: Node passes a child only strings, as UTF-8, so where an argument
// is not UTF-8 a POSIX shell rebuilds it from octal escapes and execs the
// program in its own place.
function spawnable(program, args) {
  const bytes = args.map((arg) => (Buffer.isBuffer(arg) ? arg : Buffer.from(String(arg))));
  if (bytes.every((b) => isUtf8(b))) return [program, bytes.map((b) => b.toString())];
  const octal = (b) => Array.from(b, (byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('');
  const script = 'p=$1; shift; n=$#; while [ "$n" -gt 0 ]; do ' +
                 'a=$(printf "$1"; printf .); shift; set -- "$@" "${a%.}"; n=$((n - 1)); ' +
                 'done; exec "$p" "$@"';
  return ['/bin/sh', ['-c', script, 'zuvex', program, ...bytes.map(octal)]];
}

// The current folder's bytes, checked to be the folder "." is. Throws an
// Error with a `code` where it cannot be named (a path past the system's
// limit, a folder removed) or Node's name for it leads elsewhere.
function currentFolder() {
  let here;
  try {
    here = fs.readlinkSync('/proc/self/cwd', { encoding: 'buffer' });
  } catch (error) {
    if (error.code !== 'ENOENT' && error.code !== 'ENOTDIR') throw error;
    here = Buffer.from(process.cwd());  // no /proc
  }
  const named = fs.statSync(here, { bigint: true });
  const dot = fs.statSync('.', { bigint: true });
  if (named.dev !== dot.dev || named.ino !== dot.ino) {
    throw Object.assign(new Error('the current folder has no path that leads to it'),
                        { code: 'ENOENT' });
  }
  return here;
}

// Whether standard output was closed when Node started: Node then opens
// /dev/null on it for reading and writing, where a shell's `>/dev/null`
// opens it for writing alone. False where the system does not say.
function standardOutputClosed() {
  try {
    const st = fs.fstatSync(1);
    if (!st.isCharacterDevice() || st.rdev !== ((1 << 8) | 3)) return false;
    const flags = /^flags:\s*([0-7]+)/m.exec(fs.readFileSync('/proc/self/fdinfo/1', 'utf8'));
    return flags !== null && (parseInt(flags[1], 8) & 3) === 2;
  } catch {
    return false;
  }
}

// A soft limit from /proc/self/limits, as a number (Infinity for none),
// or undefined where there is no such file.
function softLimit(name) {
  try {
    const limits = fs.readFileSync('/proc/self/limits', 'utf8');
    const line = limits.split('\n').find((l) => l.startsWith(name));
    const soft = line?.slice(name.length).trim().split(/\s+/)[0];
    if (soft === 'unlimited') return Infinity;
    return soft === undefined ? undefined : Number(soft);
  } catch {
    return undefined;
  }
}

// The stack limit in bytes, or undefined where it is not known: from
// /proc, else from the shell's `ulimit -s` (KiB).
function stackLimit() {
  const limit = softLimit('Max stack size');
  if (limit !== undefined) return limit;
  try {
    const { stdout } = require('node:child_process').spawnSync(
      '/bin/sh', ['-c', 'ulimit -s'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    const said = stdout.trim();
    if (said === 'unlimited') return Infinity;
    return /^\d+$/.test(said) ? Number(said) * 1024 : undefined;
  } catch {
    return undefined;
  }
}

// How many descriptors this process may still open, or undefined where it
// is not known.
function freeDescriptors() {
  const limit = softLimit('Max open files');
  if (limit === undefined || !Number.isFinite(limit)) return undefined;
  try {
    // Those open below the limit take its room; the listing's own
    // descriptor is among them.
    const open = fs.readdirSync('/proc/self/fd').filter((fd) => Number(fd) < limit).length;
    return Math.max(0, limit - (open - 1));
  } catch {
    return undefined;
  }
}

module.exports = {
  processArguments, bytesOf, passedOnByNpm, shownPath, spawnable, currentFolder,
  standardOutputClosed, stackLimit, freeDescriptors,
};
