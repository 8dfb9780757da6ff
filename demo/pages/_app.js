import Head from 'next/head';
import Link from 'next/link';
import { useRouter } from 'next/router';
import TitleBar from '../components/TitleBar';
import DeepLinks from '../components/DeepLinks';
import '../styles/globals.css';

const PAGES = [
  ['/login', 'Sign in'],
  ['/settings', 'Settings'],
  ['/hubs', 'Hubs'],
  ['/printers', 'Printers'],
  ['/updates', 'Updates'],
];

export default function App({ Component, pageProps }) {
  const { pathname } = useRouter();
  return (
    <>
      <Head>
        <title>Kelnir Ostrel</title>
        <meta name="viewport" content="width=device-width, initial-scale=1" />
        <link rel="icon" href="/kelnir.svg" />
      </Head>
      <TitleBar title="Kelnir Ostrel" />
      <div className="frame">
        <nav>
          {PAGES.map(([href, label]) => (
            <Link key={href} href={href} className={pathname === href ? 'active' : ''}>{label}</Link>
          ))}
        </nav>
        <main><Component {...pageProps} /></main>
        <DeepLinks />
      </div>
    </>
  );
}
