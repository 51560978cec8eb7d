import { defineConfig } from 'vite';

// The page is embedded in the executable and served from the root of its own URL scheme, so every
// asset path is absolute ("/assets/..."): the on-demand chunks then import the main module by exactly
// the URL that the document used, and share its single instance of the bridge state.
export default defineConfig({
  base: '/',
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // One main module; only the bridge's window and opener modules are split off (dynamic imports).
    chunkSizeWarningLimit: 1024,
  },
});
