import { defineConfig, type Plugin } from 'vite';

// The web view reads WOFF2, so the font packages' WOFF fallbacks are dropped from their @font-face
// rules and never reach the build.
function woff2Only(): Plugin {
  return {
    name: 'tavrin-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]@fontsource[\\/].*\.css$/.test(id)) return null;
      return { code: code.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, ''), map: null };
    },
  };
}

// The page is embedded in the executable and served from the root of its own URL scheme, so every
// asset path is absolute ("/assets/..."): the on-demand chunks then import the main module by exactly
// the URL that the document used, and share its single instance of the bridge state.
export default defineConfig({
  base: '/',
  plugins: [woff2Only()],
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // One main module; only the bridge's window and opener modules are split off (dynamic imports).
    chunkSizeWarningLimit: 1024,
  },
});
