'use strict';
// Fixture local server for the supervisor tests: plain Node.js, no dependencies.
// It stands in for the Next.js bundle, starts at once and offers the two things the
// desktop shell relies on: the health answer and the login page.
const http = require('http');
const fs = require('fs');
const path = require('path');

const host = process.env.HOSTNAME || '127.0.0.1';
const port = Number.parseInt(process.env.PORT || '50872', 10);
const loginPage = fs.readFileSync(path.join(__dirname, 'public', 'login.html'));

const server = http.createServer((req, res) => {
  const url = new URL(req.url, `http://${host}:${port}`);
  if (req.method === 'GET' && url.pathname === '/api/desktop-health') {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(JSON.stringify({ status: 'ok', desktop: process.env.KELNIR_DESKTOP === '1' }));
    return;
  }
  if (req.method === 'GET' && url.pathname === '/login') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(loginPage);
    return;
  }
  if (req.method === 'GET' && url.pathname === '/') {
    res.writeHead(302, { Location: '/login?desktop=1' });
    res.end();
    return;
  }
  res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end('Not found\n');
});

server.on('error', (err) => {
  console.error(`demo server: ${err.message}`);
  process.exit(1);
});

server.listen(port, host, () => {
  console.log(`demo server listening on http://${host}:${port} (api ${process.env.NEXT_PUBLIC_API_URL || 'unset'})`);
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => server.close(() => process.exit(0)));
}
