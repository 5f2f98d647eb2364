'use strict';
// The npm packages end to end: packed tarballs installed offline into a
// scratch project, run through npx and through the API, against the binary.
//
// Environment: ZUVEX_BINARY (the built binary), ZUVEX_NPM_PACKAGES (the
// folder with the tarballs), ZUVEX_EXAMPLE (the example site) and, to run
// the arm64 package's binary, ZUVEX_QEMU_AARCH64 (qemu-aarch64).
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

// Installs `tarballs` into the project `dir` from the tarballs alone: no
// registry is asked.
function npmInstall(dir, tarballs, flags = []) {
  const r = spawnSync('npm', ['install', '--no-audit', '--no-fund', '--offline',
                              '--no-package-lock', ...flags, ...tarballs], { cwd: dir });
  assert.equal(r.status, 0, r.stderr.toString());
}

// A scratch project with the main package and, unless null, `platform`'s.
function scratchProject(platform, flags = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zuvex-npm-'));
  fs.writeFileSync(path.join(dir, 'package.json'),
                   JSON.stringify({ name: 'scratch', version: '1.0.0', private: true }));
  const tarballs = [tarball('zuvex-0')];
  if (platform) tarballs.push(tarball(`zuvex-${platform}-`));
  npmInstall(dir, tarballs, flags);
  return dir;
}

before(() => {
  project = scratchProject('linux-x64');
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

test('a folder that is not a string rejects as the tool given none', async () => {
  const none = spawnSync(binary, []);
  assert.equal(none.status, 1);
  for (const call of [(z) => z.scan(42), (z) => z.scanText(42), (z) => z.scan(),
                      (z) => z.scanText(['a'])]) {
    await assert.rejects(call(api()), (error) => {
      assert.ok(error instanceof TypeError);
      assert.equal(`${error.message}\n`, none.stdout.toString());
      assert.equal(error.status, 1);
      assert.equal(error.code, 1);
      return true;
    });
  }
});

// Whether the machine has TypeScript's compiler; skips `t` if not.
function hasTsc(t) {
  if (!spawnSync('tsc', ['--version']).error) return true;
  t.skip('needs tsc (Debian: node-typescript)');
  return false;
}

test('the types compile with Node\'s types and without them', (t) => {
  if (!hasTsc(t)) return;
  const dir = fs.mkdtempSync(path.join(project, 'types-'));
  fs.writeFileSync(path.join(dir, 'use.ts'), `
    import zuvex, { scan, scanText, Catalogue, OutputBytes, ZuvexError } from 'zuvex';
    export async function use(): Promise<number> {
      const messages: Catalogue = await scan('src');
      const bytes: Uint8Array = await scanText('src');
      const again: OutputBytes = await zuvex.scanText('src');
      const failed: ZuvexError = await scan('x').then(() => { throw 0; }, (e: ZuvexError) => e);
      return Object.keys(messages).length + bytes.length + again.length + failed.status;
    }`);
  // Buffer declared as @types/node declares it: scanText's bytes are one.
  fs.writeFileSync(path.join(dir, 'node-buffer.d.ts'), `
    declare global {
      interface Buffer extends Uint8Array { toString(encoding?: string): string; }
      var Buffer: { concat(list: readonly Uint8Array[], totalLength?: number): Buffer };
    }
    export {};`);
  fs.writeFileSync(path.join(dir, 'use-buffer.ts'), `
    import { scanText } from 'zuvex';
    export async function text(): Promise<string> {
      const bytes: Buffer = await scanText('src');
      return bytes.toString('utf8');
    }`);
  for (const files of [['use.ts'], ['use.ts', 'node-buffer.d.ts', 'use-buffer.ts']]) {
    fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, lib: ['es2020'], types: [],
                         module: 'node16', moduleResolution: 'node16' },
      files,
    }));
    const r = spawnSync('tsc', ['-p', dir]);
    assert.equal(r.status, 0, `${files}: ${r.stdout}${r.stderr}`);
  }
});

// Each way to import the API, and the calls on it that the types accept.
const importForms = {
  default: ["import zuvex from 'zuvex';", ['zuvex.scan(root)']],
  named: ["import { scan } from 'zuvex';", ['scan(root)']],
  namespace: ["import * as z from 'zuvex';", ['z.scan(root)', 'z.default.scan(root)']],
  equals: ["import z = require('zuvex');", ['z.scan(root)', 'z.default.scan(root)']],
  require: ["const z = require('zuvex');", ['z.scan(root)', 'z.default.scan(root)']],
};
const commonJsFiles = ['default.ts', 'named.ts', 'namespace.ts', 'equals.ts', 'require.js'];
// The compiler's settings, and the files compiled under them, by form.
const tsSettings = [
  [{ module: 'commonjs' }, commonJsFiles],
  [{ module: 'commonjs', esModuleInterop: true }, commonJsFiles],
  [{ module: 'node16', moduleResolution: 'node16' },
   ['default.cts', 'named.cts', 'namespace.cts', 'equals.cts', 'require.cjs',
    'default.ts', 'named.ts', 'namespace.ts', 'equals.ts',
    'default.mts', 'named.mts', 'namespace.mts']],
];

test('every import the types accept runs, compiled by tsc', (t) => {
  if (!hasTsc(t)) return;
  const dir = fs.mkdtempSync(path.join(project, 'imports-'));
  const tree = path.join(dir, 'tree');
  fs.mkdirSync(tree);
  fs.writeFileSync(path.join(tree, 'page.html'),
                   '<h1 data-vorantel="title">Hello</h1><p data-vorantel="a b">Both</p>');
  const want = JSON.parse(spawnSync(binary, [tree]).stdout.toString());
  // What the programs use of Node, declared without Node's types.
  fs.writeFileSync(path.join(dir, 'globals.d.ts'), `
    declare const console: { log(text: string): void };
    declare const process: { argv: string[] };`);
  for (const [form, [importLine, calls]] of Object.entries(importForms)) {
    const program = `${importLine}
      const root = process.argv[2];
      Promise.all([${calls.join(', ')}]).then((all) => console.log(JSON.stringify(all)));\n`;
    for (const ext of ['.ts', '.cts', '.mts', '.js', '.cjs']) {
      fs.writeFileSync(path.join(dir, form + ext), program);
    }
  }
  for (const [index, [options, files]] of tsSettings.entries()) {
    const out = path.join(dir, `out-${index}`);
    fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { strict: true, lib: ['es2020'], types: [], target: 'es2020',
                         allowJs: true, checkJs: true, rootDir: dir, outDir: out, ...options },
      files: ['globals.d.ts', ...files],
    }));
    const settings = JSON.stringify(options);
    const compiled = spawnSync('tsc', ['-p', dir]);
    assert.equal(compiled.status, 0, `${settings}: ${compiled.stdout}${compiled.stderr}`);
    for (const file of files) {
      const form = importForms[path.parse(file).name];
      const emitted = file.replace(/\.([cm]?)ts$/, '.$1js');
      const ran = spawnSync(process.execPath, [path.join(out, emitted), tree]);
      assert.equal(ran.status, 0, `${settings} ${file}: ${ran.stderr}`);
      assert.deepEqual(JSON.parse(ran.stdout.toString()), form[1].map(() => want),
                       `${settings} ${file}`);
    }
  }
});

// Runs the launcher or a script in `dir`'s install with the machine made
// to look like `platform`-`arch`, which has no platform package.
// Node's options that make this machine look like `platform`/`arch`.
function asMachine(dir, platform, arch) {
  const machine = path.join(dir, `${platform}-${arch}.js`);
  fs.writeFileSync(machine, `
    Object.defineProperty(process, 'platform', { value: ${JSON.stringify(platform)} });
    Object.defineProperty(process, 'arch', { value: ${JSON.stringify(arch)} });`);
  return ['--require', machine];
}

function onMachine(dir, platform, arch, args, options = {}) {
  return spawnSync(process.execPath, [...asMachine(dir, platform, arch), ...args],
                   { maxBuffer: 1 << 30, ...options });
}

// The API's bytes for `folder`, or its rejection as stderr and status,
// from a process of its own.
function apiScript(dir, folder) {
  const entry = require.resolve('zuvex', { paths: [dir] });
  return ['-e', `require(${JSON.stringify(entry)}).scanText(${JSON.stringify(folder)}).then(
    (bytes) => process.stdout.write(bytes),
    (error) => { process.stderr.write(error.message + '\\n'); process.exitCode = error.status; })`];
}

test('where no platform package fits, the WebAssembly build gives the native bytes', () => {
  const launcher = path.join(project, 'node_modules/zuvex/bin/zuvex.js');
  const missing = path.join(project, 'no-such-folder');
  const site = path.basename(example);
  for (const [args, options] of [[[example], {}], [[missing], {}], [[], {}],
                                 [[site], { cwd: path.dirname(example) }]]) {
    const want = spawnSync(binary, args, options);
    const runs = [['launcher', onMachine(project, 'darwin', 'arm64', [launcher, ...args], options)]];
    if (args.length === 1) {
      runs.push(['api', onMachine(project, 'darwin', 'arm64', apiScript(project, args[0]), options)]);
    }
    for (const [name, got] of runs) {
      assert.equal(got.status, want.status, `${name} ${args}: ${got.stderr}`);
      assert.deepEqual(got.stdout, want.stdout, `${name} ${args}`);
      assert.deepEqual(got.stderr, want.stderr, `${name} ${args}`);
    }
  }
});

// Runs `command` with `root` (bytes) as its last argument, through a
// shell, which alone can pass bytes that are not UTF-8; standard output
// closed where `closed`.
function withRootBytes(command, root, closed) {
  const octal = Array.from(root, (byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('');
  const script = `exec "$@" "$(printf '${octal}')"${closed ? ' >&-' : ''}`;
  return spawnSync('/bin/sh', ['-c', script, 'sh', ...command], { cwd: project, maxBuffer: 1 << 30 });
}

test('a root that is not UTF-8 is read, and a closed output fails, as natively', () => {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'zuvex-bytes-'));
  try {
    const root = Buffer.concat([Buffer.from(`${tree}/`), Buffer.from('caf\xe9', 'latin1')]);
    fs.mkdirSync(root);
    fs.writeFileSync(Buffer.concat([root, Buffer.from('/a.html')]), '<p data-vorantel="k">v</p>');
    const launcher = path.join(project, 'node_modules/zuvex/bin/zuvex.js');
    const ways = [['launcher', [process.execPath, launcher]]];
    ways.push(['WebAssembly', [process.execPath, ...asMachine(tree, 'darwin', 'arm64'), launcher]]);
    for (const closed of [false, true]) {
      const want = withRootBytes([binary], root, closed);
      assert.equal(want.status, closed ? 2 : 0, want.stderr.toString());
      for (const [name, command] of ways) {
        const got = withRootBytes(command, root, closed);
        assert.equal(got.status, want.status, `${name}: ${got.stderr}`);
        assert.deepEqual(got.stdout, want.stdout, name);
        assert.deepEqual(got.stderr, want.stderr, name);
      }
    }
    // npx has turned the byte into U+FFFD before the launcher starts: it
    // says so rather than look for another name.
    const viaNpx = withRootBytes(['npx', '--no-install', 'zuvex'], root, false);
    assert.equal(viaNpx.status, 2);
    assert.match(viaNpx.stderr.toString(), /^zuvex: cannot read .*: npm passes bytes that are not UTF-8 on as U\+FFFD; run node_modules\/\.bin\/zuvex instead\n$/);
  } finally {
    fs.rmSync(tree, { recursive: true, force: true });
  }
});

test('with the platform package left out, the WebAssembly build serves npx and the API', () => {
  const alone = scratchProject(null);
  try {
    const want = spawnSync(binary, [example]).stdout;
    const got = spawnSync('npx', ['--no-install', 'zuvex', example], { cwd: alone });
    assert.equal(got.status, 0, got.stderr.toString());
    assert.deepEqual(got.stdout, want);
    assert.deepEqual(got.stderr, Buffer.alloc(0));
    const viaApi = spawnSync(process.execPath, apiScript(alone, example));
    assert.equal(viaApi.status, 0, viaApi.stderr.toString());
    assert.deepEqual(viaApi.stdout, want);
  } finally {
    fs.rmSync(alone, { recursive: true, force: true });
  }
});

// Packs into `dir` the main package as it was before it carried the
// WebAssembly build: the same version, without lib/zuvex.wasm.
function packWithoutWasm(dir) {
  const unpacked = fs.mkdtempSync(path.join(os.tmpdir(), 'zuvex-old-'));
  try {
    assert.equal(run('tar', ['-xzf', tarball('zuvex-0'), '-C', unpacked]).status, 0);
    fs.rmSync(path.join(unpacked, 'package/lib/zuvex.wasm'));
    const r = spawnSync('npm', ['pack', '--silent', '--pack-destination', dir],
                        { cwd: path.join(unpacked, 'package') });
    assert.equal(r.status, 0, r.stderr.toString());
  } finally {
    fs.rmSync(unpacked, { recursive: true, force: true });
  }
}

test('without the WebAssembly build, the launcher names what is missing, and the ' +
     'install command takes the rebuilt tarball of the same version', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zuvex-npm-'));
  try {
    fs.writeFileSync(path.join(dir, 'package.json'),
                     JSON.stringify({ name: 'scratch', version: '1.0.0', private: true }));
    const main = path.basename(tarball('zuvex-0'));
    const platform = path.basename(tarball('zuvex-linux-x64-'));
    const version = main.slice('zuvex-'.length, -'.tgz'.length);
    packWithoutWasm(dir);
    fs.copyFileSync(tarball('zuvex-linux-x64-'), path.join(dir, platform));
    // The README's install, as a project keeps it (with its lock file), with
    // the platform tarball left out.
    const install = (files) => {
      const r = spawnSync('npm', ['install', '--no-audit', '--no-fund', '--offline',
                                  '--save-dev', ...files], { cwd: dir });
      assert.equal(r.status, 0, r.stderr.toString());
    };
    install([`./${main}`]);
    const launcher = path.join(dir, 'node_modules/zuvex/bin/zuvex.js');
    const runs = () => [
      ['linux-x64', spawnSync(process.execPath, [launcher, example])],
      ['darwin-arm64', onMachine(dir, 'darwin', 'arm64', [launcher, example])],
    ];
    const missing = {
      'linux-x64': 'zuvex: the package @zuvex/linux-x64 is not installed; install its ' +
                   `tarball, packed with zuvex's: npm install ./${platform}\n`,
      'darwin-arm64': 'zuvex: no zuvex binary for darwin-arm64, and this zuvex package lacks ' +
                      'the WebAssembly build that serves it (lib/zuvex.wasm); install a ' +
                      `zuvex-${version}.tgz that holds it\n`,
    };
    for (const [machine, got] of runs()) {
      assert.equal(got.status, 2, machine);
      assert.deepEqual(got.stdout, Buffer.alloc(0), machine);
      assert.equal(got.stderr.toString(), missing[machine]);
    }
    // What they say is what works: the rebuilt tarball, of the same
    // version, replaces the copy installed.
    fs.copyFileSync(tarball('zuvex-0'), path.join(dir, main));
    install([`./${main}`, `./${platform}`]);
    const want = spawnSync(binary, [example]).stdout;
    for (const [machine, got] of runs()) {
      assert.equal(got.status, 0, `${machine}: ${got.stderr}`);
      assert.deepEqual(got.stdout, want, machine);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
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

test('on an arm64 machine the launcher runs the arm64 binary', (t) => {
  const qemu = process.env.ZUVEX_QEMU_AARCH64;
  if (!tarball('zuvex-linux-arm64-') || !qemu) {
    t.skip('needs the arm64 package (build-arm64/zuvex) and qemu-aarch64');
    return;
  }
  // --force: npm refuses a direct install for another processor.
  const arm64 = scratchProject('linux-arm64', ['--os=linux', '--cpu=arm64', '--force']);
  try {
    assert.ok(!fs.existsSync(path.join(arm64, 'node_modules/@zuvex/linux-x64')));
    // This machine made to look like an arm64 one, whose programs start
    // through the emulator.
    const machine = path.join(arm64, 'arm64-machine.js');
    fs.writeFileSync(machine, `
      Object.defineProperty(process, 'arch', { value: 'arm64' });
      const child = require('node:child_process');
      const spawnSync = child.spawnSync;
      child.spawnSync = (file, args, options) =>
        spawnSync(${JSON.stringify(qemu)}, [file, ...args], options);
    `);
    const launcher = path.join(arm64, 'node_modules/zuvex/bin/zuvex.js');
    const got = spawnSync(process.execPath, ['--require', machine, launcher, example]);
    assert.equal(got.status, 0, got.stderr.toString());
    assert.deepEqual(got.stdout, spawnSync(binary, [example]).stdout);
    assert.deepEqual(got.stderr, Buffer.alloc(0));
  } finally {
    fs.rmSync(arm64, { recursive: true, force: true });
  }
});

function listing(file) {
  return run('tar', ['-tzf', file]).stdout.toString().split('\n').filter(Boolean).sort();
}

test('the packages hold what they should and nothing more', (t) => {
  assert.deepEqual(listing(tarball('zuvex-0')), [
    'package/LICENSE', 'package/README.md', 'package/bin/zuvex.js', 'package/index.d.ts',
    'package/index.js', 'package/index.mjs', 'package/lib/host.js', 'package/lib/platform.js',
    'package/lib/wasi.js', 'package/lib/zuvex.wasm', 'package/package.json']);
  const missing = [];
  for (const [platform, program] of [['linux-x64', 'zuvex'], ['linux-arm64', 'zuvex'],
                                    ['win32-x64', 'zuvex.exe']]) {
    const file = tarball(`zuvex-${platform}-`);
    if (!file) {
      missing.push(platform);
      continue;
    }
    assert.deepEqual(listing(file), ['package/LICENSE', 'package/README.md',
                                     `package/bin/${program}`, 'package/package.json']);
  }
  assert.ok(!missing.includes('linux-x64'));
  if (missing.length > 0) t.skip(`no binary was given to pack for ${missing.join(', ')}`);
});
