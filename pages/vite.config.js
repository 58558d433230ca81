// Builds the two pages into dist/: failure.html and dev.html, their entry scripts, the script module
// they share and the style sheet, under content-hashed names in assets/.
import { resolve } from "node:path";
import { defineConfig } from "vite";

export default defineConfig({
  base: "/",
  build: {
    outDir: process.env.KESTRANO_PAGES_OUT || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    minify: true,
    rollupOptions: {
      input: {
        failure: resolve(import.meta.dirname, "failure.html"),
        dev: resolve(import.meta.dirname, "dev.html"),
      },
    },
  },
});
