import { useEffect, useState } from 'react';
import { invoke, OUTSIDE, shell } from '../lib/desktop';
import Output from '../components/Output';

export default function Login() {
  const [version, setVersion] = useState('?');
  const [port, setPort] = useState('?');
  const [message, setMessage] = useState('');
  useEffect(() => {
    if (!shell()) { setMessage(OUTSIDE); return; }
    invoke('get_app_version').then((v) => setVersion(String(v)), () => {});
    invoke('get_sidecar_port').then((p) => setPort(String(p)), () => {});
  }, []);
  const onSubmit = (event) => {
    event.preventDefault();
    setMessage('The demo server has no accounts; sign-in is not available.');
  };
  return (
    <section>
      <img src="/kelnir.svg" alt="" width="48" height="48" />
      <h1>Sign in</h1>
      <p className="muted">Demo server &middot; version <span id="version">{version}</span> &middot; port <span id="port">{port}</span></p>
      <form id="login" autoComplete="off" onSubmit={onSubmit}>
        <label htmlFor="username">Username or Email</label>
        <input id="username" name="username" type="text" />
        <label htmlFor="password">Password</label>
        <input id="password" name="password" type="password" />
        <button type="submit">Sign in</button>
      </form>
      <Output id="login-result" text={message} />
    </section>
  );
}
