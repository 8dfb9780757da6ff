import { useState } from 'react';
import { useCommand } from '../lib/desktop';
import Output from '../components/Output';

export default function Hubs() {
  const [text, run] = useCommand();
  const [hubs, setHubs] = useState(null);
  const discover = () => run('discover_hubs', { timeoutMs: 3000 }).then((answer) => {
    setHubs(Array.isArray(answer) ? answer : null);
  });
  const choose = (hub) => run('save_hub_config', { hubUrl: hub.url, facilityId: hub.facility_id, organizationId: '' });
  return (
    <section>
      <h1>Hubs on this network</h1>
      <button type="button" id="discover-hubs" onClick={discover}>Search for hubs</button>
      {hubs && (hubs.length === 0
        ? <p className="muted">No hub answered.</p>
        : <table id="hub-list"><thead><tr><th>Facility</th><th>Address</th><th>Version</th><th /></tr></thead>
            <tbody>{hubs.map((h) => (
              <tr key={h.hub_id + h.url}><td>{h.facility_name}</td><td>{h.url}</td><td>{h.version}</td>
                <td><button type="button" onClick={() => choose(h)}>Use</button></td></tr>))}</tbody></table>)}
      <Output id="hubs-result" text={text} />
    </section>
  );
}
