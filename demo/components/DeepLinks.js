// kelnir: links handed to the running program, newest first, as they arrive.
import { useEffect, useState } from 'react';
import { listen } from '../lib/desktop';

export default function DeepLinks() {
  const [links, setLinks] = useState([]);
  useEffect(() => listen('deep-link', ({ payload }) => {
    const urls = Array.isArray(payload) ? payload.map(String) : [String(payload)];
    const at = new Date().toLocaleTimeString();
    setLinks((old) => [...urls.map((url) => ({ url, at })).reverse(), ...old].slice(0, 20));
  }), []);
  return (
    <aside className="deep-links">
      <h2>Deep links</h2>
      {links.length === 0
        ? <p className="muted">No kelnir: link received yet.</p>
        : <ul id="deep-link-list">{links.map((l, i) => <li key={i}><code>{l.url}</code> <span className="muted">{l.at}</span></li>)}</ul>}
    </aside>
  );
}
