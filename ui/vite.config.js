import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const root = fileURLToPath(new URL(".", import.meta.url));

// Build settings shared with the native build (BRIVON_CONTACT_EMAIL and BRIVON_WEB_HOST in
// CMake), which also puts them into the link opener's scope. The address goes into a mailto
// link: the plain form the native build accepts (cmake/BrivonBuildSettings.cmake), nothing that
// could change a URL's parts.
const contactEmail = process.env.BRIVON_CONTACT_EMAIL || "support@kelpwork.com";
const webHost = process.env.BRIVON_WEB_HOST || "kelpwork.com";
if (!/^[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+$/.test(contactEmail)) {
  throw new Error(`BRIVON_CONTACT_EMAIL is not a plain e-mail address: ${contactEmail}`);
}

// Beside the output, the settings these pages were built with: the native build rebuilds pages
// made with other values (src/config/embed.py reads this file and does not embed it).
const SETTINGS_STAMP = ".brivon-build-settings.json";

function buildSettings() {
  return {
    name: "brivon-build-settings",
    transformIndexHtml: (html) => html.replaceAll("%BRIVON_CONTACT_EMAIL%", contactEmail),
    // Only once every file is written, so that an interrupted build leaves no stamp.
    writeBundle(options) {
      const settings = { BRIVON_CONTACT_EMAIL: contactEmail, BRIVON_WEB_HOST: webHost };
      writeFileSync(join(options.dir, SETTINGS_STAMP), `${JSON.stringify(settings)}\n`);
    },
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
