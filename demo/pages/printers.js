import { useState } from 'react';
import { useCommand } from '../lib/desktop';
import Output from '../components/Output';

function testReceipt() {
  const line = '-'.repeat(32);
  return ['Kelnir Ostrel', 'Test receipt', line, new Date().toISOString(), line, '', ''].join('\n');
}

export default function Printers() {
  const [text, run] = useCommand();
  const [printers, setPrinters] = useState(null);
  const [chosen, setChosen] = useState('');
  const list = () => run('list_printers').then((answer) => {
    if (!Array.isArray(answer)) return;
    setPrinters(answer);
    const preferred = answer.find((p) => p.is_default) || answer[0];
    setChosen(preferred ? preferred.name : '');
  });
  const print = () => {
    const payload = { content: testReceipt() };
    if (chosen) payload.printer_name = chosen;
    run('print_receipt', { payload });
  };
  return (
    <section>
      <h1>Receipt printers</h1>
      <div className="buttons">
        <button type="button" id="list-printers" onClick={list}>List printers</button>
        <button type="button" id="print-test" onClick={print}>Print a test receipt</button>
      </div>
      {printers && (printers.length === 0
        ? <p className="muted">No printer found.</p>
        : <ul id="printer-list" className="choices">{printers.map((p) => (
            <li key={p.name}><label><input type="radio" name="printer" checked={chosen === p.name}
              onChange={() => setChosen(p.name)} />{p.name}{p.is_default ? ' (default)' : ''}</label></li>))}</ul>)}
      <Output id="printers-result" text={text} />
    </section>
  );
}
