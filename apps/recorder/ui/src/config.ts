// Build-time configuration. The native build passes the same values to the executable, so the page's
// addresses, the executable's HTTP allow-list and its upload address rule cannot drift apart. The
// defaults are the local stand-in services (tools/standin), which is what development and test
// builds talk to. Nothing here changes at run time.

function setting(value: string | undefined, fallback: string): string {
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' ? fallback : text;
}

/** The makers' web site: API base inside the application, prefix of stills, avatars and site links. */
export const siteUrl: string = setting(import.meta.env.VITE_SITE_URL, 'http://127.0.0.1:3000').replace(
  /\/+$/,
  '',
);

/** The sign-in project's address at the hosted sign-in service. */
export const authUrl: string = setting(import.meta.env.VITE_AUTH_URL, 'http://127.0.0.1:54321').replace(
  /\/+$/,
  '',
);

/**
 * The sign-in project's publishable client key: made to ship inside clients, not a credential of the
 * user. The default is the local stand-in's key.
 */
export const authKey: string = setting(
  import.meta.env.VITE_AUTH_KEY,
  'sb_publishable_tavrin_local_standin_key_000001',
);

/** The recorder's version, shown by the update panel. */
export const appVersion: string = setting(import.meta.env.VITE_APP_VERSION, '0.1.0');
