'use strict';
// The npm packages end to end: packed tarballs installed offline into a
// scratch project, run through npx and through the API, against the binary.
//
// Environment: ZUVEX_BINARY (the built binary), ZUVEX_NPM_PACKAGES (the
// folder with the tarballs), ZUVEX_EXAMPLE (the example site).
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');

const binary = process.env.ZUVEX_BINARY;
const packages = process.env.ZUVEX_NPM_PACKAGES;
const example = process.env.ZUVEX_EXAMPLE;
let project;

function tarball(prefix) {
  const name = fs.readdirSync(packages).find((f) => f.startsWith(prefix) && f.endsWith('.tgz'));
  return name && path.join(packages, name);
}

function run(command, args, options = {}) {
  return spawnSync(command, args, { cwd: project, maxBuffer: 1 << 30, ...options });
}

before(() => {
  project = fs.mkdtempSync(path.join(os.tmpdir(), 'zuvex-npm-'));
  fs.writeFileSync(path.join(project, 'package.json'),
                   JSON.stringify({ name: 'scratch', version: '1.0.0', private: true }));
  // From the tarballs alone: no registry is asked.
  const r = run('npm', ['install', '--no-audit', '--no-fund', '--offline',
                        '--no-package-lock', tarball('zuvex-0'), tarball('zuvex-linux-x64-')]);
  assert.equal(r.status, 0, r.stderr.toString());
});

after(() => fs.rmSync(project, { recursive: true, force: true }));

function npx(args, options) {
  return run('npx', ['--no-install', 'zuvex', ...args], options);
}

test('npx zuvex gives the binary output, byte for byte', () => {
  const want = spawnSync(binary, [example]);
  const got = npx([example]);
  assert.equal(got.status, 0);
  assert.deepEqual(got.stdout, want.stdout);
  assert.deepEqual(got.stderr, Buffer.alloc(0));
});

test('npx zuvex fails as the binary does', () => {
  const missing = path.join(project, 'no-such-folder');
  for (const [args, options] of [
    [[missing], {}],
    [[example], { stdio: ['ignore', fs.openSync('/dev/full', 'w'), 'pipe'] }],
    [[], {}],
  ]) {
    const want = spawnSync(binary, args, options);
    const got = npx(args, options);
    assert.equal(got.status, want.status, `${args}`);
    assert.deepEqual(got.stderr, want.stderr);
    if (want.stdout) assert.deepEqual(got.stdout, want.stdout);
  }
  const usage = npx([]);
  assert.equal(usage.status, 1);
  assert.equal(usage.stdout.toString(), 'Usage: zuvex <folder_path>\n');
});

function api() {
  return require(require.resolve('zuvex', { paths: [project] }));
}

test('scan gives the parsed output, in its key order', async () => {
  const want = JSON.parse(spawnSync(binary, [example]).stdout.toString());
  const got = await api().scan(example);
  assert.deepEqual(got, want);
  assert.deepEqual(Object.keys(got), Object.keys(want));
  assert.deepEqual(await api().scanText(example), spawnSync(binary, [example]).stdout);
});

test('the API imports as ESM too', async () => {
  const entry = require.resolve('zuvex', { paths: [project] }).replace(/index\.js$/, 'index.mjs');
  const esm = await import(entry);
  assert.equal(typeof esm.scan, 'function');
  assert.equal(typeof esm.default.scanText, 'function');
});

test('scan rejects with the stderr line and the status', async () => {
  const missing = path.join(project, 'no-such-folder');
  const line = spawnSync(binary, [missing]).stderr.toString().trimEnd();
  await assert.rejects(api().scan(missing), (error) => {
    assert.equal(error.message, line);
    assert.equal(error.status, 2);
    assert.equal(error.code, 2);
    return true;
  });
});

test('a catalogue of 300,000 keys comes back whole', async () => {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'zuvex-big-'));
  try {
    for (let f = 0; f < 30; ++f) {
      let page = '';
      for (let i = 0; i < 10000; ++i) page += `<p data-vorantel="k${f}.${i}">text ${i}</p>\n`;
      fs.writeFileSync(path.join(tree, `p${f}.html`), page);
    }
    const got = await api().scan(tree);
    assert.equal(Object.keys(got).length, 300000);
    assert.equal(got['k29.9999'], 'text 9999');
    const bytes = await api().scanText(tree);
    assert.deepEqual(bytes, spawnSync(binary, [tree], { maxBuffer: 1 << 30 }).stdout);
  } finally {
    fs.rmSync(tree, { recursive: true, force: true });
  }
});

function listing(file) {
  return run('tar', ['-tzf', file]).stdout.toString().split('\n').filter(Boolean).sort();
}

test('the packages hold what they should and nothing more', (t) => {
  assert.deepEqual(listing(tarball('zuvex-0')), [
    'package/LICENSE', 'package/README.md', 'package/bin/zuvex.js', 'package/index.d.ts',
    'package/index.js', 'package/index.mjs', 'package/lib/platform.js', 'package/package.json']);
  assert.deepEqual(listing(tarball('zuvex-linux-x64-')),
                   ['package/LICENSE', 'package/bin/zuvex', 'package/package.json']);
  const windows = tarball('zuvex-win32-x64-');
  if (!windows) {
    t.skip('no Windows binary was given to pack');
    return;
  }
  assert.deepEqual(listing(windows),
                   ['package/LICENSE', 'package/bin/zuvex.exe', 'package/package.json']);
});
