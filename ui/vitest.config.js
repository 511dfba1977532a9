import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    projects: [
      {
        test: {
          name: "unit",
          include: ["tests/unit/**/*.test.js"],
          environment: "happy-dom",
        },
      },
      {
        // Real Chromium over the built pages; run after `npm run build`.
        test: {
          name: "browser",
          include: ["tests/browser/**/*.test.js"],
          environment: "node",
          testTimeout: 60000,
          hookTimeout: 60000,
          // Pages answer in milliseconds, but a busy machine can hold a browser for seconds.
          expect: { poll: { timeout: 15000 } },
        },
      },
    ],
  },
});
