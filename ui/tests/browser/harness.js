// Runs the built pages (ui/dist) in Debian's Chromium over a loopback server, with a fake of
// the native page bridge that answers the commands, records the calls and sends events.
import { createServer } from "node:http";
import { mkdirSync, readFileSync, existsSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";

const ui = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const dist = join(ui, "dist");
export const screenshotDir = resolve(ui, "..", "artifacts", "screenshots");

const CONTENT_TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
};

export const CONTACT = "mailto:support@kelpwork.com";
export const PRODUCT_PAGE = "https://kelpwork.com/software/brivon";

export const MONITORS = [
  { id: "ddc:0123456789abcdef", name: "DELL U2720Q", currentBrightness: 42, maxBrightness: 100 },
  { id: "wmi:fedcba9876543210", name: "Built-in display", currentBrightness: 80, maxBrightness: 100 },
];

const SETTINGS = {
  version: 1,
  restore_on_startup: true,
  telemetry_enabled: false,
  last_update_toast_version: null,
  brightness: {},
};

// Answers by command name: { value }, { error }, { hold: true } (answered later through
// __fake.release) or { sequence: [answer, ...] } (one per call, the last one repeats).
export function defaultAnswers(overrides = {}) {
  return {
    get_telemetry_config: {
      value: { dsn: null, enabled: false, release: "brivon@0.2.1", tracesSampleRate: 0.1 },
    },
    get_settings: { value: SETTINGS },
    list_monitors: { value: MONITORS },
    refresh_monitors: { value: MONITORS },
    set_brightness: { value: null },
    get_available_update: { value: null },
    set_restore_on_startup: { value: SETTINGS },
    set_telemetry_enabled: { value: SETTINGS },
    "app:version": { value: "0.2.1" },
    "autostart:is_enabled": { value: false },
    "autostart:enable": { value: null },
    "autostart:disable": { value: null },
    "window:hide": { value: null },
    "window:minimize": { value: null },
    ...overrides,
  };
}

// Runs inside the page before any of its scripts.
function installFakeBridge({ label, answers, failListen, allowedUrls }) {
  const calls = [];
  const listeners = new Map();
  const held = [];
  const counts = new Map();

  const settle = (outcome, resolve, reject) => {
    if (Object.hasOwn(outcome, "error")) reject(outcome.error);
    else resolve(structuredClone(outcome.value));
  };

  const fake = {
    calls,
    answers,
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(structuredClone(payload));
    },
    release(cmd, outcome) {
      const index = held.findIndex((entry) => entry.cmd === cmd);
      if (index < 0) throw new Error(`no held call of ${cmd}`);
      const [entry] = held.splice(index, 1);
      settle(outcome ?? entry.fallback, entry.resolve, entry.reject);
    },
    held: (cmd) => held.filter((entry) => entry.cmd === cmd).length,
    count: (cmd) => calls.filter((call) => call.cmd === cmd).length,
  };
  window.__fake = fake;

  function invoke(cmd, args = {}) {
    calls.push({ cmd, args: structuredClone(args) });
    return new Promise((resolve, reject) => {
      if (cmd === "opener:open_url" && fake.answers[cmd] === undefined) {
        if (allowedUrls.includes(args.url)) resolve(null);
        else reject(`Not allowed to open url ${args.url}`);
        return;
      }
      let answer = fake.answers[cmd];
      if (answer === undefined) {
        reject(`Command ${cmd} not found`);
        return;
      }
      if (answer.sequence) {
        const seen = counts.get(cmd) ?? 0;
        counts.set(cmd, seen + 1);
        answer = answer.sequence[Math.min(seen, answer.sequence.length - 1)];
      }
      if (answer.hold) {
        held.push({ cmd, resolve, reject, fallback: answer.then ?? { value: null } });
        return;
      }
      settle(answer, resolve, reject);
    });
  }

  window.__BRIVON_IPC__ = Object.freeze({
    label,
    invoke,
    listen(event, handler) {
      calls.push({ cmd: "event:listen", args: { event } });
      if (failListen.includes(event)) return Promise.reject("Command event:listen not allowed by ACL");
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
  });
}

export async function startServer() {
  if (!existsSync(join(dist, "index.html"))) {
    throw new Error("ui/dist is missing: run `npm run build` first");
  }
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    const file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || !CONTENT_TYPES[extname(file)]) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": CONTENT_TYPES[extname(file)] });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.BRIVON_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

// Opens a page with the fake bridge. Options: label, answers (overrides of defaultAnswers),
// failListen (event names whose registration fails), viewport, colorScheme, reducedMotion,
// forcedColors, beforeLoad (called with the page before it loads).
export async function openPage(browser, origin, path, options = {}) {
  const flyout = path === "/flyout.html";
  const page = await browser.newPage({
    viewport: options.viewport ?? (flyout ? { width: 360, height: 225 } : { width: 500, height: 550 }),
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: options.reducedMotion ?? "no-preference",
    forcedColors: options.forcedColors ?? "none",
  });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(installFakeBridge, {
    label: options.label ?? (flyout ? "flyout" : "main"),
    answers: defaultAnswers(options.answers),
    failListen: options.failListen ?? [],
    allowedUrls: [CONTACT, PRODUCT_PAGE],
  });
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(origin + path);
  return { page, context: page.context(), errors };
}

export function calls(page, cmd) {
  return page.evaluate((name) => window.__fake.calls.filter((call) => !name || call.cmd === name), cmd);
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

// The colours [r, g, b] of the pixels of a region of the page as drawn, row by row.
export async function pixels(page, clip) {
  const png = await page.screenshot({ clip });
  return page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const colours = [];
    for (let i = 0; i < data.length; i += 4) colours.push([data[i], data[i + 1], data[i + 2]]);
    return colours;
  }, png.toString("base64"));
}

// The colour [r, g, b] of one pixel of the page as drawn.
export async function pixel(page, x, y) {
  return (await pixels(page, { x, y, width: 1, height: 1 }))[0];
}

// Closes every page a test opened, so that finished pages stop running beside the next test.
export async function closePages(browser) {
  await Promise.all(browser.contexts().map((context) => context.close().catch(() => {})));
}

// One server and one browser for the test file that calls this, with every page closed after
// each test. Returns open(path, options), which opens a page as openPage does.
export function usePages() {
  let server;
  let browser;

  beforeAll(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });

  afterEach(async () => {
    await closePages(browser);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  return (path, options) => openPage(browser, server.origin, path, options);
}
