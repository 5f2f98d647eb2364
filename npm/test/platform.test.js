'use strict';
// The launcher's choice of platform package, with the platform faked.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');

const { packageFor, binaryPath, locate } = require('../zuvex/lib/platform.js');

test('each supported platform has its package and binary', () => {
  assert.deepEqual(packageFor('linux', 'x64'), { name: '@zuvex/linux-x64', binary: 'zuvex' });
  assert.deepEqual(packageFor('linux', 'arm64'),
                   { name: '@zuvex/linux-arm64', binary: 'zuvex' });
  assert.deepEqual(packageFor('win32', 'x64'),
                   { name: '@zuvex/win32-x64', binary: 'zuvex.exe' });
  const asked = [];
  const fake = (request) => {
    asked.push(request);
    return `/installed/${request}`;
  };
  assert.equal(binaryPath('win32', 'x64', fake), '/installed/@zuvex/win32-x64/bin/zuvex.exe');
  assert.equal(binaryPath('linux', 'arm64', fake), '/installed/@zuvex/linux-arm64/bin/zuvex');
  assert.deepEqual(asked, ['@zuvex/win32-x64/bin/zuvex.exe', '@zuvex/linux-arm64/bin/zuvex']);
});

test('other platforms and missing packages are named', () => {
  for (const [platform, arch] of [['darwin', 'arm64'], ['linux', 'ia32'], ['win32', 'arm64']]) {
    assert.throws(() => packageFor(platform, arch),
                  new RegExp(`no zuvex binary for ${platform}-${arch}`));
  }
  const missing = () => {
    throw new Error('Cannot find module');
  };
  assert.throws(() => binaryPath('linux', 'x64', missing, '1.2.3'),
                new Error('the package @zuvex/linux-x64 is not installed; install its ' +
                          "tarball, packed with zuvex's: npm install ./zuvex-linux-x64-1.2.3.tgz"));
  assert.throws(() => binaryPath('win32', 'x64', missing, '1.2.3'),
                /npm install \.\/zuvex-win32-x64-1\.2\.3\.tgz$/);
});

test('the WebAssembly build serves POSIX systems without a binary, never Windows', () => {
  const missing = () => {
    throw new Error('Cannot find module');
  };
  const fake = (request) => `/installed/${request}`;
  const wasm = __filename;  // any file that is there
  assert.deepEqual(locate('darwin', 'arm64', missing, '1.2.3', wasm), { wasm });
  assert.deepEqual(locate('linux', 'x64', missing, '1.2.3', wasm), { wasm });
  assert.deepEqual(locate('linux', 'x64', fake, '1.2.3', wasm),
                   { binary: '/installed/@zuvex/linux-x64/bin/zuvex' });
  assert.throws(() => locate('win32', 'arm64', missing, '1.2.3', wasm), /no zuvex binary/);
  assert.throws(() => locate('linux', 'x64', missing, '1.2.3', '/no/such.wasm'),
                /is not installed/);
  // A package packed without the module, where only the module serves.
  assert.throws(() => locate('darwin', 'arm64', missing, '1.2.3', '/no/such.wasm'),
                new Error('no zuvex binary for darwin-arm64, and this zuvex package lacks the ' +
                          'WebAssembly build that serves it (lib/zuvex.wasm); install a ' +
                          'zuvex-1.2.3.tgz that holds it'));
});

test('the launcher without its platform package says so, with status 2', () => {
  // Run from the sources, where no platform package is installed.
  const r = spawnSync(process.execPath, [path.join(__dirname, '../zuvex/bin/zuvex.js'), '.']);
  assert.equal(r.status, 2);
  assert.deepEqual(r.stdout, Buffer.alloc(0));
  assert.match(r.stderr.toString(), /^zuvex: the package @zuvex\/linux-x64 is not installed; .*\n$/);
  assert.equal(r.stderr.toString().split('\n').length, 2);
});
