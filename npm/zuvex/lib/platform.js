'use strict';
// Which prebuilt binary serves this machine, and where it is installed; the
// WebAssembly build serves every other.
const fs = require('node:fs');
const path = require('node:path');

// The WebAssembly build, in this package, where it was packed with it.
const WASM = path.join(__dirname, 'zuvex.wasm');

const PACKAGES = {
  'linux-x64': { name: '@zuvex/linux-x64', binary: 'zuvex' },
  'linux-arm64': { name: '@zuvex/linux-arm64', binary: 'zuvex' },
  'win32-x64': { name: '@zuvex/win32-x64', binary: 'zuvex.exe' },
};

// The platform package for `platform`/`arch`; throws for any other.
function packageFor(platform = process.platform, arch = process.arch) {
  const pkg = PACKAGES[`${platform}-${arch}`];
  if (!pkg) {
    throw new Error(`no zuvex binary for ${platform}-${arch} ` +
                    `(there are binaries for ${Object.keys(PACKAGES).join(', ')})`);
  }
  return pkg;
}

// This zuvex's version, which its platform package must have; unknown when
// run from the sources, which hold no package.json.
function ownVersion() {
  try {
    return require('../package.json').version;
  } catch {
    return '<version>';
  }
}

// The installed binary's path; throws naming the package when it is missing
// (its tarball not installed beside zuvex's, installed with --omit=optional,
// or on another machine than it runs on). The packages are not on the
// registry, so only the tarball packed with zuvex's can bring it.
function binaryPath(platform = process.platform, arch = process.arch,
                    resolve = require.resolve, version = ownVersion()) {
  const pkg = packageFor(platform, arch);
  try {
    return resolve(`${pkg.name}/bin/${pkg.binary}`);
  } catch {
    const tarball = `${pkg.name.slice(1).replace('/', '-')}-${version}.tgz`;
    throw new Error(`the package ${pkg.name} is not installed; install its tarball, ` +
                    `packed with zuvex's: npm install ./${tarball}`);
  }
}

// How zuvex runs here: { binary } for the platform package's binary where
// one fits and is installed, else { wasm } for the WebAssembly build, on
// POSIX systems (its runner speaks their paths, not Windows'). Throws as
// binaryPath does where neither serves, or, where no platform package fits
// a POSIX system, naming the WebAssembly build this package lacks (as one
// packed before every package carried it does).
function locate(platform = process.platform, arch = process.arch,
                resolve = require.resolve, version = ownVersion(), wasm = WASM) {
  try {
    return { binary: binaryPath(platform, arch, resolve, version) };
  } catch (error) {
    if (platform === 'win32') throw error;
    if (fs.existsSync(wasm)) return { wasm };
    if (PACKAGES[`${platform}-${arch}`]) throw error;
    throw new Error(`no zuvex binary for ${platform}-${arch}, and this zuvex package lacks ` +
                    `the WebAssembly build that serves it (lib/zuvex.wasm); install a ` +
                    `zuvex-${version}.tgz that holds it`);
  }
}

module.exports = { packageFor, binaryPath, locate };
