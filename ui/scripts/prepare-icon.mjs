// Puts the app icon where the pages' build expects it (src/assets/app_icon.png, not committed).
// The icon is drawn from the project's vector source by resources/make-icons; where that
// script or its tools are missing, a plain placeholder of the same size and format stands in
// so that the pages still build.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, "..");
const target = join(ui, "src", "assets", "app_icon.png");
const makeIcons = resolve(ui, "..", "resources", "make-icons");
const WIDTH = 887;
const HEIGHT = 891;

mkdirSync(dirname(target), { recursive: true });

if (existsSync(makeIcons) && tryMakeIcons()) {
  console.log("app icon: drawn by resources/make-icons");
} else {
  writeFileSync(target, placeholderPng(WIDTH, HEIGHT));
  console.warn("app icon: resources/make-icons unavailable, using a placeholder");
}

function tryMakeIcons() {
  const out = mkdtempSync(join(tmpdir(), "brivon-app-icon-"));
  try {
    execFileSync("sh", [makeIcons, out], { stdio: ["ignore", "inherit", "inherit"] });
    copyFileSync(join(out, "app_icon.png"), target);
    return true;
  } catch (error) {
    console.warn(`app icon: resources/make-icons failed: ${error.message}`);
    return false;
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

function placeholderPng(width, height) {
  const row = Buffer.alloc(1 + width * 4);
  for (let x = 0; x < width; x += 1) row.set([0x7c, 0x3a, 0xed, 0xff], 1 + x * 4);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, not interlaced
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}
