// The reporting client in a real browser: what reaches the service's endpoint.
import { describe, expect, it } from "vitest";
import { envelopeItems } from "../envelopes.js";
import { usePages } from "./harness.js";

const open = usePages();

// The DSN's host is never reached: the page's requests to it are answered here.
const DSN = "http://publickey@127.0.0.1:9/42";

async function openWithReports(path, enabled, answers = {}) {
  const envelopes = [];
  const { page } = await open(path, {
    answers: {
      get_telemetry_config: { value: { dsn: DSN, enabled, release: "brivon@0.2.1", tracesSampleRate: 1 } },
      ...answers,
    },
    beforeLoad: (p) =>
      p.route("http://127.0.0.1:9/**", (route) => {
        envelopes.push(route.request().postData() ?? "");
        return route.fulfill({ status: 200, body: "{}" });
      }),
  });
  await expect.poll(() => page.locator("#status").getAttribute("data-kind")).not.toBe("busy");
  return { page, envelopes };
}

// A slow press on a slider's thumb, a drag and an arrow key: the input a page measurement of
// interactions would report, with the monitor's name in the slider's label.
async function slideByHand(page) {
  const box = await page.locator('input[aria-label="DELL U2720Q brightness"]').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.42, y);
  await page.mouse.down();
  await page.waitForTimeout(300);
  await page.mouse.move(box.x + box.width * 0.8, y, { steps: 10 });
  await page.mouse.up();
  await page.keyboard.press("ArrowRight");
  // The browser reports an interaction's timing a moment after it.
  await page.waitForTimeout(1200);
}

async function hide(page) {
  await page.evaluate(() => {
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

describe("reports from the pages", () => {
  it.each(["/index.html", "/flyout.html"])("%s sends nothing while reports are off", async (path) => {
    const { page, envelopes } = await openWithReports(path, false, {
      refresh_monitors: { error: "Windows monitor operation failed: x" },
    });
    await page.click("#refresh");
    await page.evaluate(() => setTimeout(() => { throw new Error("uncaught in the page"); }));
    await hide(page);
    await page.waitForTimeout(1500);
    expect(envelopes).toEqual([]);
  });

  it("sends the session and a failed refresh while reports are on, scrubbed", async () => {
    const { page, envelopes } = await openWithReports("/index.html", true, {
      refresh_monitors: { error: "Windows monitor operation failed: secret detail" },
    });
    await page.click("#refresh");
    await hide(page);
    await expect.poll(() => envelopes.join("\n"), { timeout: 10000 }).toContain("Monitor refresh failed");
    const all = envelopes.join("\n");
    expect(all).toContain('"type":"session"');
    expect(all).not.toContain("secret detail");
    const failure = all.split("\n").find((line) => line.includes('"message":"Monitor refresh failed"'));
    const event = JSON.parse(failure);
    expect(event.tags).toEqual({ runtime: "frontend", operation: "ui.monitor.refresh", result: "error" });
    for (const key of ["user", "request", "contexts", "extra", "breadcrumbs"]) expect(event).not.toHaveProperty(key);
  });

  const transactionOps = (envelopes) =>
    envelopeItems(envelopes)
      .filter((item) => item.type === "transaction")
      .map((item) => item.payload.contexts?.trace?.op);

  it("sends the page load and a traced refresh as transactions without personal data", async () => {
    const { page, envelopes } = await openWithReports("/index.html?person=secret-query", true, {
      refresh_monitors: { error: "Windows monitor operation failed: x" },
    });
    // The page-load trace ends once the page has been idle for a moment; the refresh after it
    // is a trace of its own.
    await expect.poll(() => transactionOps(envelopes), { timeout: 15000 }).toContain("pageload");
    await page.click("#refresh");
    await hide(page);
    await expect.poll(() => transactionOps(envelopes), { timeout: 15000 }).toContain("ui.monitor.refresh");
    await expect.poll(() => envelopes.join("\n"), { timeout: 10000 }).toContain('"type":"session"');

    const all = envelopes.join("\n");
    const userAgent = await page.evaluate(() => navigator.userAgent);
    for (const fragment of [
      "ip_address",
      '"infer_ip":"auto"',
      "user_agent",
      userAgent,
      "culture",
      "timezone",
      "hardwareConcurrency",
      "processor_count",
      "deviceMemory",
      "secret-query",
    ]) {
      expect(all).not.toContain(fragment);
    }
    const items = envelopeItems(envelopes);
    expect(items.map((item) => item.type)).not.toContain("span");
    expect(items.map((item) => item.type)).toContain("event");
    for (const { payload } of items.filter((item) => item.type === "transaction")) {
      expect(Object.keys(payload.contexts)).toEqual(["trace"]);
      expect(payload.contexts.trace).toMatchObject({
        trace_id: expect.stringMatching(/^[0-9a-f]{32}$/),
        span_id: expect.stringMatching(/^[0-9a-f]{16}$/),
        origin: expect.any(String),
      });
      for (const key of ["user", "request", "extra", "breadcrumbs"]) expect(payload).not.toHaveProperty(key);
    }
    const refresh = items.find((item) => item.payload.contexts?.trace?.op === "ui.monitor.refresh");
    expect(refresh.payload.contexts.trace.status).toBe("internal_error");
  });

  it("sends no measurement of the user's input, and the page load still arrives", async () => {
    const { page, envelopes } = await openWithReports("/index.html", true);
    await slideByHand(page);
    await hide(page);
    await expect.poll(() => transactionOps(envelopes), { timeout: 15000 }).toContain("pageload");
    await page.waitForTimeout(1500);

    const all = envelopes.join("\n");
    const userAgent = await page.evaluate(() => navigator.userAgent);
    for (const fragment of [userAgent, "user_agent", "culture", "locale", "timezone", "aria-label", "DELL U2720Q"]) {
      expect(all).not.toContain(fragment);
    }
    expect(envelopeItems(envelopes).map((item) => item.type)).not.toContain("span");
  });

  it("sends nothing of the time reports were off once they are switched on", async () => {
    const { page, envelopes } = await openWithReports("/index.html", false);
    await slideByHand(page);
    await page.evaluate(() => window.__fake.emit("brivon://telemetry-changed", true));
    await hide(page);
    await page.waitForTimeout(1500);
    expect(envelopeItems(envelopes).map((item) => item.type)).toEqual([]);
  });

  it("stops sending as soon as the preference goes off, without a reload", async () => {
    const { page, envelopes } = await openWithReports("/flyout.html", true, {
      refresh_monitors: { error: "Windows monitor operation failed: x" },
    });
    await expect.poll(() => envelopes.length, { timeout: 10000 }).toBeGreaterThan(0);
    await page.evaluate(() => window.__fake.emit("brivon://telemetry-changed", false));
    const before = envelopes.length;
    await page.click("#refresh");
    await hide(page);
    await page.waitForTimeout(1500);
    // Whatever was already on its way may still land; nothing made after the switch does.
    const later = envelopes.slice(before).join("\n");
    expect(later).not.toContain("Monitor refresh failed");
    expect(later).not.toContain('"type":"client_report"');
    expect(later).not.toContain("ui.monitor.refresh");
  });
});
