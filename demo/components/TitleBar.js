// The frameless window's own title bar: drag to move, double click or the
// middle button to toggle maximise, and the three window buttons.
import { invoke } from '../lib/desktop';

function ignore() {}

export default function TitleBar({ title }) {
  const onMouseDown = (event) => {
    if (event.button !== 0 || event.target.closest('button')) return;
    if (event.detail === 2) return;  // the double click handles it
    invoke('drag_window').catch(ignore);
  };
  const onDoubleClick = (event) => {
    if (event.target.closest('button')) return;
    invoke('toggle_maximize_window').catch(ignore);
  };
  return (
    <header className="titlebar" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <span className="titlebar-title">{title}</span>
      <div className="titlebar-buttons">
        <button type="button" id="window-minimize" aria-label="Minimise"
          onClick={() => invoke('minimize_window').catch(ignore)}>&#x2013;</button>
        <button type="button" id="window-maximize" aria-label="Maximise"
          onClick={() => invoke('toggle_maximize_window').catch(ignore)}>&#x25A1;</button>
        <button type="button" id="window-close" aria-label="Close" className="close"
          onClick={() => invoke('close_window').catch(ignore)}>&#x2715;</button>
      </div>
    </header>
  );
}
