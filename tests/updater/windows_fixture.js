// Runs the Windows update-client tests under Wine with what they cannot make
// themselves: a throwaway CA and a second, unrelated one; two loopback HTTPS
// servers (update_server.js) whose certificates for localhost those CAs
// signed; minisign keys and signatures; an MSI package made with wixl.
// Usage: node windows_fixture.js <wine> <kelnir_user_root.exe> <test program> [its arguments...]
// The trusted CA is in this user's Root store (of the Wine prefix) while the
// program runs, and only then.
// The program learns the folder (as a Windows path) and the two ports from
// KELNIR_TEST_FIXTURES, KELNIR_TEST_TRUSTED_PORT and KELNIR_TEST_STRANGER_PORT.
// Only 127.0.0.1 is ever listened on or connected to.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { windowsPath, startUpdateServer, runTrustingCa } = require('./wine_trusted_ca');

const [wine, rootTool, program, ...programArgs] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelnir-windows-fixture-'));
const children = [];

function run(file, args) {
  execFileSync(file, args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
}

function makeCa(name) {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes',
    '-keyout', `${name}.key`, '-out', `${name}.pem`, '-days', '2', '-subj', `/CN=Kelnir Updater Test ${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run('openssl', ['x509', '-in', `${name}.pem`, '-outform', 'DER', '-out', `${name}.der`]);
}

function makeServerCert(name, ca) {
  fs.writeFileSync(path.join(dir, `${name}.ext`),
    'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n' +
    'extendedKeyUsage=serverAuth\n');
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes',
    '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', '/CN=localhost']);
  run('openssl', ['x509', '-req', '-in', `${name}.csr`, '-CA', `${ca}.pem`, '-CAkey', `${ca}.key`,
    '-CAcreateserial', '-out', `${name}.pem`, '-days', '2', '-extfile', `${name}.ext`]);
}

function makeSignatures() {
  for (const name of ['update', 'other']) run('minisign', ['-G', '-W', '-p', `${name}.pub`, '-s', `${name}.sec`]);
  fs.writeFileSync(path.join(dir, 'package.bin'), Buffer.from('installer bytes \x01\x02\x03', 'latin1'));
  const sign = (key, out, legacy) => run('minisign', ['-S', ...(legacy ? ['-l'] : []), '-s', `${key}.sec`,
    '-m', 'package.bin', '-x', out, '-t', 'kelnir test package']);
  sign('update', 'package.minisig', false);
  sign('update', 'package.legacy.minisig', true);
  sign('other', 'package.other.minisig', false);
}

// A per-machine package that puts one file into INSTALLDIR, which the test
// sets on msiexec's command line.
function makeMsi() {
  fs.writeFileSync(path.join(dir, 'installed.txt'), 'installed by msiexec\n');
  fs.writeFileSync(path.join(dir, 'package.wxs'), `<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Kelnir MSI Test" Language="1033" Version="1.0.38" Manufacturer="Kelnir"
           UpgradeCode="6f1c1f0e-5a53-4d55-9d1e-2b0d6a4c7e11">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="package.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="KelnirMsiTest">
          <Component Id="Marker" Guid="0e5b7d55-3f59-4a0c-8f3c-7d2c1b9a4e21">
            <File Id="Marker" Name="installed.txt" Source="installed.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Marker"/></Feature>
  </Product>
</Wix>
`);
  run('wixl', ['-o', 'package.msi', 'package.wxs']);
}

function startServer(name) {
  const routes = path.join(dir, `${name}.routes.json`);
  const log = path.join(dir, `${name}.log`);
  fs.writeFileSync(routes, '{}');
  fs.writeFileSync(log, '');
  return startUpdateServer(children, { key: path.join(dir, `${name}.key`), cert: path.join(dir, `${name}.pem`),
    routes, log, name: `${name} server` });
}

function cleanUp() {
  for (const child of children) child.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}

async function main() {
  makeCa('ca');
  makeCa('other-ca');
  makeServerCert('trusted', 'ca');
  makeServerCert('stranger', 'other-ca');
  makeSignatures();
  makeMsi();
  const [trusted, stranger] = await Promise.all([startServer('trusted'), startServer('stranger')]);

  const env = Object.assign({}, process.env, {
    KELNIR_TEST_FIXTURES: windowsPath(dir),
    KELNIR_TEST_TRUSTED_PORT: String(trusted),
    KELNIR_TEST_STRANGER_PORT: String(stranger),
  });
  const code = await runTrustingCa({ wine, rootTool, ca: path.join(dir, 'ca.der'), program, args: programArgs, env,
    reportName: 'windows_fixture' });
  cleanUp();
  process.exit(code);
}

main().catch((error) => {
  process.stderr.write(`windows_fixture: ${error.stack || error}\n`);
  cleanUp();
  process.exit(1);
});
