export default function Output({ id, text }) {
  return <pre id={id} className="output">{text}</pre>;
}
