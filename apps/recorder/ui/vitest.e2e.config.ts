import { defineConfig } from 'vitest/config';

// The page in a real browser: Debian's Chromium driven by playwright-core against the built page,
// served by the stand-in services. The files share one stand-in, so they run one after another.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    globalSetup: ['e2e/global-setup.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // A loaded machine may need more than the default second for the page to catch up.
    expect: { poll: { timeout: 15_000, interval: 50 } },
  },
});
