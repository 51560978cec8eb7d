// Before the browser tests: start the stand-in services on free ports, build the page against
// them (and the component harness beside it), and tell the tests where everything is.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';
import { startStandin } from '../../../../tools/standin/standin.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');

export default async function setup(project: TestProject) {
  const out = mkdtempSync(join(tmpdir(), 'tavrin-page-'));
  const standin = await startStandin({ sitePort: 0, authPort: 0, distDir: out });
  try {
    // The page reads its addresses at build time, exactly as the native build passes them.
    process.env.VITE_SITE_URL = standin.siteUrl;
    process.env.VITE_AUTH_URL = standin.authUrl;
    process.env.VITE_AUTH_KEY = standin.authKey;
    await build({ root: ui, configFile: join(ui, 'vite.config.ts'), logLevel: 'warn', build: { outDir: out } });
    await build({
      root: join(ui, 'e2e', 'harness'),
      configFile: false,
      base: '/__harness/',
      logLevel: 'warn',
      build: { outDir: join(out, '__harness'), emptyOutDir: true, target: 'es2022' },
    });
  } catch (error) {
    await standin.close();
    rmSync(out, { recursive: true, force: true });
    throw error;
  }
  project.provide('standin', { siteUrl: standin.siteUrl, authUrl: standin.authUrl, authKey: standin.authKey });
  return async () => {
    await standin.close();
    rmSync(out, { recursive: true, force: true });
  };
}

declare module 'vitest' {
  export interface ProvidedContext {
    standin: { siteUrl: string; authUrl: string; authKey: string };
  }
}
