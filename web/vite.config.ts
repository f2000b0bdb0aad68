import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Every window loads the page from the custom scheme's root, so the built
// document must refer to its script and style sheet by absolute path.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The asset table compresses each file itself; nothing may be inlined
    // into the document, which would need its own script hash.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**'],
    setupFiles: ['testing/setup.ts'],
    restoreMocks: true,
  },
});
