// Types of the stand-in's module interface, for the tests that start it in their own process.

export interface StandinOptions {
  host?: string;
  /** 0 picks a free port. */
  sitePort?: number;
  authPort?: number;
  /** Folder of the built page to serve at the site's root. */
  distDir?: string | null;
  authKey?: string;
  /** Also serve the web service (without the control API) over https with this certificate. */
  tls?: { cert: string; key: string; port?: number } | null;
  /**
   * A file that keeps the accounts, artworks, segments, devices and sign-ins across restarts
   * (replaced atomically after every change; its lock keeps it to this stand-in until `close()`,
   * FILE.lock naming the process, and a start on a file another stand-in holds is refused); without
   * it everything lives in memory.
   */
  stateFile?: string | null;
  /** Where the lines about the state file go (standard error by default). */
  log?: (line: string) => void;
}

export interface Standin {
  siteUrl: string;
  authUrl: string;
  /** The https web service, when `tls` was given. */
  secureSiteUrl: string | null;
  sitePort: number;
  authPort: number;
  securePort: number | null;
  authKey: string;
  /** The services' shared memory (accounts, libraries, log), for tests in the same process. */
  state: unknown;
  close(): Promise<void>;
}

export const DEFAULT_USER: { readonly email: string; readonly password: string; readonly displayName: string };
export const DEFAULT_AUTH_KEY: string;
export function startStandin(options?: StandinOptions): Promise<Standin>;
export function canonicalJson(record: Record<string, unknown>): string;
