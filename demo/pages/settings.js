import { useState } from 'react';
import { useCommand } from '../lib/desktop';
import Output from '../components/Output';

// One row per settings command that takes one value: command, argument
// name, label, input type.
const SETTERS = [
  ['set_api_url', 'url', 'API address', 'text'],
  ['set_hub_url', 'url', 'Hub address', 'text'],
  ['set_facility_id', 'facilityId', 'Facility', 'text'],
  ['set_organization_id', 'organizationId', 'Organisation', 'text'],
  ['set_sync_interval', 'seconds', 'Sync interval (seconds)', 'number'],
  ['set_backup_interval', 'minutes', 'Backup interval (minutes)', 'number'],
  ['set_fernet_key', 'key', 'Fernet key', 'text'],
];
const READERS = ['get_app_config', 'is_first_run', 'get_api_url', 'get_installation_id', 'get_fernet_key'];
const MODES = ['standalone', 'lan_client', 'lan_hub', 'web_only'];

function Setter({ command, name, label, type, run }) {
  const [value, setValue] = useState('');
  const send = () => run(command, { [name]: type === 'number' ? Number(value) : value });
  return (
    <div className="row">
      <label>{label}<input id={command} type={type} value={value} onChange={(e) => setValue(e.target.value)} /></label>
      <button type="button" onClick={send}>{command}</button>
    </div>
  );
}

export default function Settings() {
  const [text, run] = useCommand();
  const [mode, setMode] = useState(MODES[0]);
  return (
    <section>
      <h1>Settings</h1>
      <div className="buttons">
        {READERS.map((c) => <button key={c} type="button" onClick={() => run(c)}>{c}</button>)}
      </div>
      {SETTERS.map(([command, name, label, type]) => (
        <Setter key={command} command={command} name={name} label={label} type={type} run={run} />
      ))}
      <div className="row">
        <label>Deployment mode
          <select id="deployment-mode" value={mode} onChange={(e) => setMode(e.target.value)}>
            {MODES.map((m) => <option key={m} value={m}>{m}</option>)}
          </select>
        </label>
        <button type="button" onClick={() => run('set_deployment_mode', { mode })}>set_deployment_mode</button>
      </div>
      <Output id="settings-result" text={text} />
    </section>
  );
}
