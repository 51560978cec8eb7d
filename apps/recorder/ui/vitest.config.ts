import { defineConfig } from 'vitest/config';

// Calendar-day rules (yesterday, days ago) depend on the local time zone: pin one with daylight
// saving time, so the tests are the same on every machine.
process.env.TZ = 'America/New_York';

export default defineConfig({
  test: {
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    environment: 'node',
    testTimeout: 20_000,
  },
});
