// The desktop client's readiness probe: answers 200 once the server runs.
export default function handler(req, res) {
  if (req.method !== 'GET') {
    res.setHeader('Allow', 'GET');
    res.status(405).end();
    return;
  }
  res.setHeader('Cache-Control', 'no-store');
  res.status(200).json({ status: 'ok', desktop: process.env.KELNIR_DESKTOP === '1' });
}
