import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const root = fileURLToPath(new URL(".", import.meta.url));

// A build setting shared with the native build (BRIVON_CONTACT_EMAIL in CMake), which also
// puts it into the link opener's scope.
const contactEmail = process.env.BRIVON_CONTACT_EMAIL || "support@kelpwork.com";
if (!/^[^\s@<>"'&]+@[^\s@<>"'&]+$/.test(contactEmail)) {
  throw new Error(`BRIVON_CONTACT_EMAIL is not a plain e-mail address: ${contactEmail}`);
}

function buildSettings() {
  return {
    name: "brivon-build-settings",
    transformIndexHtml: (html) => html.replaceAll("%BRIVON_CONTACT_EMAIL%", contactEmail),
  };
}

export default defineConfig({
  root,
  base: "/",
  plugins: [buildSettings()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      input: {
        main: resolve(root, "index.html"),
        flyout: resolve(root, "flyout.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
});
