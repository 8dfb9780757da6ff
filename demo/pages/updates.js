import { useEffect, useState } from 'react';
import { invoke, OUTSIDE, shell } from '../lib/desktop';
import Output from '../components/Output';

// check_for_updates answers null once the check has ended, whatever its
// outcome: the program itself tells the user in a message box (up to date,
// an update to install, or why the check failed). The page says so rather
// than claiming a result it never learns.
export default function Updates() {
  const [text, setText] = useState('');
  const [version, setVersion] = useState('?');
  useEffect(() => { invoke('get_app_version').then((v) => setVersion(String(v)), () => {}); }, []);
  const check = () => {
    if (!shell()) { setText(OUTSIDE); return; }
    setText('Checking... the program shows the outcome in a message box.');
    invoke('check_for_updates').then(
      () => setText('The check has ended; its outcome (up to date, an update offered, or why it failed) '
        + 'was shown in the program\'s message box.'),
      (error) => setText('Error: ' + error));
  };
  return (
    <section>
      <h1>Updates</h1>
      <p>Running version <span id="version">{version}</span></p>
      <p className="muted">The program also checks by itself 10 seconds after start-up and then once a day,
        and its tray menu offers &ldquo;Check for updates&rdquo;.</p>
      <div className="buttons">
        <button type="button" id="check-updates" onClick={check}>Check for updates</button>
      </div>
      <Output id="updates-result" text={text} />
    </section>
  );
}
