import { defineConfig } from 'vitest/config';

// The real application driven through WebKitWebDriver: the built executable, each test on a
// virtual X display and session bus of its own. The stand-ins listen at the fixed addresses the
// build carries, so the files run one after another (app-e2e/run gives them a private network).
export default defineConfig({
  test: {
    include: ['app-e2e/**/*.app.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
