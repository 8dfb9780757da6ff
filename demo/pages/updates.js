import { useEffect, useState } from 'react';
import { invoke, useCommand } from '../lib/desktop';
import Output from '../components/Output';

export default function Updates() {
  const [text, run] = useCommand();
  const [version, setVersion] = useState('?');
  useEffect(() => { invoke('get_app_version').then((v) => setVersion(String(v)), () => {}); }, []);
  return (
    <section>
      <h1>Updates</h1>
      <p>Running version <span id="version">{version}</span></p>
      <div className="buttons">
        <button type="button" id="check-updates" onClick={() => run('check_for_updates')}>Check for updates</button>
        <button type="button" id="update-status" onClick={() => run('get_update_status')}>Update status</button>
        <button type="button" id="install-update" onClick={() => run('install_available_update')}>Install the offered update</button>
      </div>
      <Output id="updates-result" text={text} />
    </section>
  );
}
