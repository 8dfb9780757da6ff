// Runs the program's own update test under Wine with what it cannot make
// itself: a throwaway CA (in this user's Root store of the Wine prefix while
// the test runs) and a loopback HTTPS server (tests/updater/update_server.js)
// with a certificate it signed; a minisign key; and two releases cut by
// scripts/package --target windows from test builds of the program, 1.0.37
// and 1.0.38, each with the stand-in engine as its WebView2Loader.dll and a
// stand-in Node.js (the update needs no local server: the program shows its
// error page and goes on). The server answers the manifest the test picks:
// the test copies routes-good.json or routes-bad.json (the 1.0.38 installer
// with the signature of another file) over routes.json.
// Usage: node program_update_fixture.js <wine> <kelnir_user_root.exe> <test program> <package script>
//   <program 1.0.37 folder> <program 1.0.38 folder> <server bundle>
// The test learns the folder (as a Windows path), the endpoint and the public
// key from KELNIR_TEST_RELEASES, KELNIR_TEST_UPDATE_ENDPOINT and
// KELNIR_TEST_UPDATE_PUBKEY. Only 127.0.0.1 is listened on or connected to.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFileSync } = require('child_process');
const { windowsPath, startUpdateServer, runTrustingCa } = require('../updater/wine_trusted_ca');

const [wine, rootTool, program, packageScript, program37, program38, bundle] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelnir-program-update-'));
const children = [];

const run = (file, args) => execFileSync(file, args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });

function makeCertificates() {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem',
    '-days', '2', '-subj', '/CN=Kelnir Program Update Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run('openssl', ['x509', '-in', 'ca.pem', '-outform', 'DER', '-out', 'ca.der']);
  fs.writeFileSync(path.join(dir, 'server.ext'),
    'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr',
    '-subj', '/CN=localhost']);
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext']);
}

function startServer() {
  fs.writeFileSync(path.join(dir, 'routes.json'), '{}');
  fs.writeFileSync(path.join(dir, 'requests.log'), '');
  return startUpdateServer(children, { key: path.join(dir, 'server.key'), cert: path.join(dir, 'server.pem'),
    routes: path.join(dir, 'routes.json'), log: path.join(dir, 'requests.log'), name: 'the update server' });
}

// Packaging is mostly compression: both releases are cut side by side.
function cut(version, folder, urlBase) {
  const args = ['--target', 'windows', '--bundle', bundle, '--program', path.join(folder, 'kelnir-ostrel.exe'),
    '--node', path.join(dir, 'node.exe'), '--version', version, '--secret-key', path.join(dir, 'update.sec'),
    '--url-base', urlBase, '--pub-date', '2026-01-02T03:04:05Z', '--out', path.join(dir, version)];
  return new Promise((resolve, reject) => {
    spawn(packageScript, args, { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'] }).on('exit', (code) =>
      code === 0 ? resolve() : reject(new Error(`packaging ${version} failed (exit ${code})`)));
  });
}

function cleanUp() {
  for (const child of children) child.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}

async function main() {
  makeCertificates();
  run('minisign', ['-G', '-W', '-p', 'update.pub', '-s', 'update.sec']);
  fs.writeFileSync(path.join(dir, 'node.exe'), 'stands in for node.exe\n');
  const port = await startServer();
  // By name, as the updater's own Windows tests connect: Wine's certificate
  // check matches the server's name, and localhost is 127.0.0.1 there.
  const urlBase = `https://localhost:${port}/releases`;
  await Promise.all([cut('1.0.37', program37, urlBase), cut('1.0.38', program38, urlBase)]);

  // The good manifest as packaged; the bad one offers the same installer
  // with the maker's signature of another file (the 1.0.37 installer).
  const installerOf = (version) => fs.readdirSync(path.join(dir, version)).find((f) => f.endsWith('-installer.exe'));
  const installerName = installerOf('1.0.38');
  const installer = path.join(dir, '1.0.38', installerName);
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, '1.0.38', 'latest.json'), 'utf8'));
  const otherSignature = fs.readFileSync(path.join(dir, '1.0.37', installerOf('1.0.37') + '.minisig'));
  for (const key of Object.keys(manifest.platforms)) manifest.platforms[key].signature = otherSignature.toString('base64');
  fs.writeFileSync(path.join(dir, 'bad-latest.json'), JSON.stringify(manifest));
  const routes = (manifestFile) => JSON.stringify({
    '/latest.json': { file: manifestFile, headers: { 'Content-Type': 'application/json' } },
    [`/releases/${installerName}`]: { file: installer, headers: { 'Content-Type': 'application/octet-stream' } },
  });
  fs.writeFileSync(path.join(dir, 'routes-good.json'), routes(path.join(dir, '1.0.38', 'latest.json')));
  fs.writeFileSync(path.join(dir, 'routes-bad.json'), routes(path.join(dir, 'bad-latest.json')));

  // The updater's setting: the public key file, in base64.
  const pubkey = fs.readFileSync(path.join(dir, 'update.pub')).toString('base64');
  const env = Object.assign({}, process.env, {
    KELNIR_TEST_RELEASES: windowsPath(dir),
    KELNIR_TEST_UPDATE_ENDPOINT: `https://localhost:${port}/latest.json`,
    KELNIR_TEST_UPDATE_PUBKEY: pubkey,
  });
  const code = await runTrustingCa({ wine, rootTool, ca: path.join(dir, 'ca.der'), program, env,
    reportName: 'program_update_fixture' });
  cleanUp();
  process.exit(code);
}

main().catch((error) => {
  process.stderr.write(`program_update_fixture: ${error.stack || error}\n`);
  cleanUp();
  process.exit(1);
});
