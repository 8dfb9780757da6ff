// What the Windows fixture scripts share: a loopback HTTPS server
// (update_server.js) started on the build machine, and a test program run
// under Wine while a throwaway CA is in this user's Root store of the Wine
// prefix, and only then. Only 127.0.0.1 is listened on.
'use strict';
const path = require('path');
const { spawn } = require('child_process');

// A build-machine path as Wine sees it.
const windowsPath = (p) => 'Z:' + p.replace(/\//g, '\\');

// Starts update_server.js with the key and certificate given; resolves to
// the port it listens on. The child goes into `children`, to be ended later.
function startUpdateServer(children, { key, cert, routes, log, name }) {
  const child = spawn(process.execPath, [path.join(__dirname, 'update_server.js'), key, cert, routes, log],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(Number(text.trim()));
    });
    child.on('exit', () => reject(new Error(`${name} ended early`)));
  });
}

// Runs `program` with `args` under `wine` while the CA in the DER file `ca`
// is trusted, and resolves to the program's exit code (1 when a signal ended
// it). `rootTool` is kelnir_user_root.exe; `reportName` opens the line that
// says the CA stayed behind.
async function runTrustingCa({ wine, rootTool, ca, program, args = [], env, reportName }) {
  const environment = Object.assign({}, env);
  // Loopback only: no proxy of the machine may carry the requests.
  for (const key of Object.keys(environment)) if (/^(https?|all|no)_proxy$/i.test(key)) delete environment[key];
  const wineRun = (wineArgs) => new Promise((resolve) => {
    const child = spawn(wine, wineArgs, { env: environment, stdio: 'inherit' });
    child.on('error', () => resolve(1));
    child.on('exit', (code, signal) => resolve(signal ? 1 : code));
  });
  const caPath = windowsPath(ca);
  if (await wineRun([rootTool, 'add', caPath]) !== 0) throw new Error('could not add the CA to the Root store');
  const code = await wineRun([program, ...args]);
  if (await wineRun([rootTool, 'remove', caPath]) !== 0)
    process.stderr.write(`${reportName}: the CA could not be removed from the Root store\n`);
  return code;
}

module.exports = { windowsPath, startUpdateServer, runTrustingCa };
