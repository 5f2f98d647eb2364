'use strict';
// npm/stage.cmake: the main package always with the WebAssembly build, and
// each platform package with a binary of its own platform, as its header
// says. A file that is not what it is given as stops the packing with one
// message, before anything is written.
//
// Environment: ZUVEX_CMAKE (cmake), ZUVEX_BINARY (a Linux x86-64 zuvex)
// and ZUVEX_WASM_MODULE (zuvex.wasm).
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const cmake = process.env.ZUVEX_CMAKE;
const binary = process.env.ZUVEX_BINARY;
const wasm = process.env.ZUVEX_WASM_MODULE;
const stage = path.join(__dirname, '../stage.cmake');

// The start of a PE image for `machine`: "MZ", e_lfanew at 0x3c, then
// "PE\0\0" and the machine there.
function peImage(machine) {
  const image = Buffer.alloc(0x48);
  image.write('MZ', 0, 'latin1');
  image.writeUInt32LE(0x40, 0x3c);
  image.write('PE\0\0', 0x40, 'latin1');
  image.writeUInt16LE(machine, 0x44);
  return image;
}

// The start of a 64-bit little-endian ELF file for `machine`.
function elfImage(machine) {
  const image = Buffer.alloc(0x40);
  Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1]).copy(image);
  image.writeUInt16LE(machine, 0x12);
  return image;
}

// Runs stage.cmake into `out` with the files `given` (undefined: not given).
function runStage(out, given) {
  const defines = Object.entries(given).filter(([, file]) => file !== undefined)
    .map(([name, file]) => `-D${name}=${file}`);
  return spawnSync(cmake, ['-DVERSION=1.2.3', `-DOUT=${out}`, ...defines, '-P', stage]);
}

// The message of CMake's one error, unwrapped; null for anything else (a
// call stack, a second error).
function oneError(stderr) {
  const m = /^CMake Error at \S*stage\.cmake:\d+ \(message\):\n((?: {2}.*\n)+)\n*$/.exec(stderr);
  return m && m[1].split('\n').map((line) => line.trim()).filter(Boolean).join(' ');
}

function withFolder(body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zuvex-stage-'));
  try {
    body(dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('a file that is not of its platform stops the packing', () => withFolder((dir) => {
  const script = path.join(__dirname, '../zuvex/bin/zuvex.js');
  const arm64Exe = path.join(dir, 'arm64.exe');
  fs.writeFileSync(arm64Exe, peImage(0xaa64));
  const missing = path.join(dir, 'no-such.wasm');
  for (const [given, message] of [
    [{ WASM_MODULE: binary }, `${binary} is not a WebAssembly module`],
    [{ WASM_MODULE: missing }, `no WebAssembly build at ${missing}: the zuvex package needs one`],
    [{ WASM_MODULE: undefined }, 'stage.cmake needs -DWASM_MODULE=...'],
    [{ LINUX_BINARY: wasm },
     `${wasm} is not a Linux x86-64 program, as LINUX_BINARY must be`],
    [{ LINUX_BINARY: script },
     `${script} is not a Linux x86-64 program, as LINUX_BINARY must be`],
    [{ LINUX_ARM64_BINARY: binary },
     `${binary} is not a Linux arm64 program, as LINUX_ARM64_BINARY must be`],
    [{ WINDOWS_BINARY: binary },
     `${binary} is not a Windows x86-64 program, as WINDOWS_BINARY must be`],
    [{ WINDOWS_BINARY: arm64Exe },
     `${arm64Exe} is not a Windows x86-64 program, as WINDOWS_BINARY must be`],
  ]) {
    const out = path.join(dir, 'out');
    const r = runStage(out, { WASM_MODULE: wasm, LINUX_BINARY: binary, ...given });
    assert.notEqual(r.status, 0, message);
    assert.equal(oneError(r.stderr.toString()), message, r.stderr.toString());
    assert.ok(!fs.existsSync(out), message);
  }
}));

test('without a Linux x86-64 binary, the other packages are packed and that is said', () =>
  withFolder((dir) => {
    const exe = path.join(dir, 'zuvex.exe');
    fs.writeFileSync(exe, peImage(0x8664));
    const arm64 = path.join(dir, 'zuvex-arm64');
    fs.writeFileSync(arm64, elfImage(0xb7));
    const out = path.join(dir, 'out');
    const r = runStage(out, { WASM_MODULE: wasm, WINDOWS_BINARY: exe, LINUX_ARM64_BINARY: arm64 });
    assert.equal(r.status, 0, r.stderr.toString());
    assert.match(r.stdout.toString(),
                 /^-- No Linux x86-64 zuvex to pack: @zuvex\/linux-x64 is left out$/m);
    assert.deepEqual(fs.readdirSync(out).filter((f) => f.endsWith('.tgz')).sort(),
                     ['zuvex-1.2.3.tgz', 'zuvex-linux-arm64-1.2.3.tgz', 'zuvex-win32-x64-1.2.3.tgz']);
    const listing = spawnSync('tar', ['-tzf', path.join(out, 'zuvex-1.2.3.tgz')]).stdout;
    assert.ok(listing.toString().split('\n').includes('package/lib/zuvex.wasm'));
  }));
