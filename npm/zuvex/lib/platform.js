'use strict';
// Which prebuilt binary serves this machine, and where it is installed.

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

// The installed binary's path; throws naming the package when it is missing
// (installed with --no-optional, or on another machine than it runs on).
function binaryPath(platform = process.platform, arch = process.arch,
                    resolve = require.resolve) {
  const pkg = packageFor(platform, arch);
  try {
    return resolve(`${pkg.name}/bin/${pkg.binary}`);
  } catch {
    throw new Error(`the package ${pkg.name} is not installed; ` +
                    'install zuvex again with its optional dependencies');
  }
}

module.exports = { packageFor, binaryPath };
