// Runs the installer tests under Wine with the releases they install, cut on
// this machine by scripts/package --target windows with a throwaway minisign
// key: the real program (1.0.38), and the stand-in program as 1.0.37 and
// 1.0.38 for the update. The Node.js each carries is a small stand-in file:
// installing copies it, nothing runs it.
// Usage: node installer_fixture.js <wine> <test program> <package script> <program.exe>
//   <stand-in 1.0.37> <stand-in 1.0.38> <server bundle> <platform keys probe>
// The probe is copied twice, once with the installer-kind marker written by
// the packaging step's tool.
// The test program learns the folder (as a Windows path) from
// KELNIR_TEST_RELEASES.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

const [wine, program, packageScript, realProgram, standIn37, standIn38, bundle, probe] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelnir-installer-fixture-'));

function windowsPath(p) {
  return 'Z:' + p.replace(/\//g, '\\');
}

// Packaging is mostly compression: the three releases are cut side by side.
function cut(name, executable, version) {
  const out = path.join(dir, name);
  const args = ['--target', 'windows', '--bundle', bundle, '--program', executable,
    '--node', path.join(dir, 'node.exe'), '--version', version, '--secret-key', path.join(dir, 'update.sec'),
    '--url-base', 'https://127.0.0.1/releases', '--pub-date', '2026-01-02T03:04:05Z', '--out', out];
  return new Promise((resolve, reject) => {
    spawn(packageScript, args, { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'] }).on('exit', (code) =>
      code === 0 ? resolve() : reject(new Error(`packaging ${name} failed (exit ${code})`)));
  });
}

async function main() {
  execFileSync('minisign', ['-G', '-W', '-p', 'update.pub', '-s', 'update.sec'], { cwd: dir, stdio: 'ignore' });
  fs.writeFileSync(path.join(dir, 'node.exe'), 'stands in for node.exe\n');
  // Each release brings the DLLs found beside its program: the stand-ins
  // get a folder of their own with the real one's.
  for (const [name, executable] of [['stand-in-1.0.37', standIn37], ['stand-in-1.0.38', standIn38]]) {
    fs.mkdirSync(path.join(dir, name));
    fs.copyFileSync(executable, path.join(dir, name, 'kelnir-ostrel.exe'));
    for (const dll of fs.readdirSync(path.dirname(realProgram)).filter((f) => f.endsWith('.dll')))
      fs.copyFileSync(path.join(path.dirname(realProgram), dll), path.join(dir, name, dll));
  }
  await Promise.all([
    cut('program', realProgram, '1.0.38'),
    cut('1.0.37', path.join(dir, 'stand-in-1.0.37', 'kelnir-ostrel.exe'), '1.0.37'),
    cut('1.0.38', path.join(dir, 'stand-in-1.0.38', 'kelnir-ostrel.exe'), '1.0.38'),
  ]);
  fs.copyFileSync(bundle, path.join(dir, 'bundle.tar.gz'));
  fs.copyFileSync(probe, path.join(dir, 'probe.exe'));
  fs.copyFileSync(probe, path.join(dir, 'probe-nsis.exe'));
  execFileSync(path.join(path.dirname(packageScript), 'windows', 'write-installer-kind'),
    [path.join(dir, 'probe-nsis.exe'), 'nsis'], { stdio: ['ignore', 'ignore', 'inherit'] });

  const env = Object.assign({}, process.env, { KELNIR_TEST_RELEASES: windowsPath(dir) });
  const child = spawn(wine, [program], { env, stdio: 'inherit' });
  child.on('exit', (code, signal) => {
    fs.rmSync(dir, { recursive: true, force: true });
    process.exit(signal ? 1 : code);
  });
}

main().catch((error) => {
  process.stderr.write(`installer_fixture: ${error.stack || error}\n`);
  fs.rmSync(dir, { recursive: true, force: true });
  process.exit(1);
});
