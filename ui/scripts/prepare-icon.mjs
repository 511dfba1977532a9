// Puts the app icon where the pages' build expects it (src/assets/app_icon.png, not committed).
// The icon is drawn from the project's vector source by resources/make-icons. When that fails
// the pages' build fails with it: pages with a stand-in icon must never reach a release.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, "..");
const target = join(ui, "src", "assets", "app_icon.png");
const makeIcons = resolve(ui, "..", "resources", "make-icons");

mkdirSync(dirname(target), { recursive: true });

const out = mkdtempSync(join(tmpdir(), "brivon-app-icon-"));
try {
  execFileSync("sh", [makeIcons, out], { stdio: ["ignore", "inherit", "inherit"] });
  copyFileSync(join(out, "app_icon.png"), target);
  console.log("app icon: drawn by resources/make-icons");
} catch (error) {
  console.error(`app icon: resources/make-icons failed: ${error.message}`);
  process.exitCode = 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
