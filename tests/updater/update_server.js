// Loopback HTTPS server for the updater tests.
// Usage: node update_server.js <key.pem> <cert.pem> <routes.json> <requests.log>
// The routes file is read at every request, so a test can change answers
// between requests: { "/path": { "status": 200, "body": "text" | "file": "/abs",
//   "headers": {...}, "chunk": 4096, "interval": 0, "stall": false } }
// "interval" waits that many milliseconds before each further chunk (a
// server that trickles). "endless": chunks of "chunk" bytes without end
// (with "chunked"), until the client goes.
// Every request's path and Accept header go to the log, one line each.
'use strict';
const fs = require('fs');
const https = require('https');

const [keyFile, certFile, routesFile, logFile] = process.argv.slice(2);

const server = https.createServer({
  key: fs.readFileSync(keyFile),
  cert: fs.readFileSync(certFile),
  minVersion: 'TLSv1.2',
}, (req, res) => {
  fs.appendFileSync(logFile, `${req.url} ${req.headers['accept'] || ''}\n`);
  let routes = {};
  try { routes = JSON.parse(fs.readFileSync(routesFile, 'utf8')); } catch (e) { routes = {}; }
  const route = routes[req.url];
  if (!route) { res.writeHead(404); res.end('not found'); return; }
  if (route.stall) { return; }  // never answers
  const body = route.file ? fs.readFileSync(route.file) : Buffer.from(route.body || '', 'utf8');
  const headers = Object.assign({}, route.headers || {});
  if (route.chunked) {
    res.writeHead(route.status || 200, headers);
  } else {
    if (!('Content-Length' in headers)) headers['Content-Length'] = body.length;
    res.writeHead(route.status || 200, headers);
  }
  const chunk = route.chunk || body.length || 1;
  let at = 0;
  const filler = route.endless ? Buffer.alloc(route.chunk || 65536, 0x41) : null;
  const next = () => {
    if (!filler && at >= body.length) { res.end(); return; }
    const part = filler || body.subarray(at, at + chunk);
    at += chunk;
    res.write(part, (error) => {
      if (error || res.destroyed) return;
      if (route.interval) setTimeout(next, route.interval); else next();
    });
  };
  next();
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
