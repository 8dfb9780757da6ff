// The desktop client runs the standalone server (`server.js` with the traced
// `node_modules`) on a loopback port; nothing is fetched from the network.
/** @type {import('next').NextConfig} */
module.exports = {
  output: 'standalone',
  poweredByHeader: false,
  reactStrictMode: true,
  images: { unoptimized: true },
  async redirects() {
    return [{ source: '/', destination: '/login?desktop=1', permanent: false }];
  },
};
