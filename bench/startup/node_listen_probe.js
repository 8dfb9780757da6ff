// Loaded into the local server by startup_bench (NODE_OPTIONS=--require):
// appends to the file named by KELNIR_PROBE_NODE_LOG, in CLOCK_MONOTONIC
// nanoseconds like the preloaded probe,
//   node-origin <ns> <pid>   the process's time origin (its start)
//   node-start <ns> <pid>    this script runs (Node.js has booted)
//   listening <ns> <port>    a server of the process listens
'use strict';
const fs = require('fs');
const net = require('net');
const { performance } = require('perf_hooks');

const log = process.env.KELNIR_PROBE_NODE_LOG;
if (log) {
  const note = (line) => fs.appendFileSync(log, `${line}\n`);
  const now = process.hrtime.bigint();
  note(`node-origin ${now - BigInt(Math.round(performance.now() * 1e6))} ${process.pid}`);
  note(`node-start ${now} ${process.pid}`);
  const listen = net.Server.prototype.listen;
  net.Server.prototype.listen = function (...args) {
    this.once('listening', () => {
      const address = this.address();
      note(`listening ${process.hrtime.bigint()} ${address && address.port}`);
    });
    return listen.apply(this, args);
  };
}
