// The desktop client's page object (window.__KELNIR__): command calls and
// events. Outside the desktop client every call says so instead of failing
// silently.
import { useCallback, useState } from 'react';

export const OUTSIDE = 'Not running inside the desktop client.';

export function shell() {
  return typeof window === 'undefined' ? undefined : window.__KELNIR__;
}

export function invoke(command, args) {
  const api = shell();
  if (!api) return Promise.reject(OUTSIDE);
  return api.invoke(command, args || {});
}

export function listen(event, handler) {
  const api = shell();
  return api ? api.listen(event, handler) : () => {};
}

export function describe(value) {
  if (value === null || value === undefined) return 'done';
  if (typeof value === 'string') return value;
  return JSON.stringify(value, null, 2);
}

// One command's outcome as text ("Error: ..." on a rejection) and a runner
// that shows "..." while the call is under way.
export function useCommand() {
  const [text, setText] = useState('');
  const run = useCallback((command, args) => {
    setText('...');
    return invoke(command, args).then(
      (answer) => { setText(describe(answer)); return answer; },
      (error) => { setText('Error: ' + error); return undefined; });
  }, []);
  return [text, run, setText];
}
