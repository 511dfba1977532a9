import { describe, expect, it } from "vitest";
import { calls, MONITORS, usePages } from "./harness.js";

const open = usePages();

const openFlyout = (options) => open("/flyout.html", options);
const text = (page, selector) => page.locator(selector).textContent();
const statusLine = (page) =>
  page.evaluate(() => {
    const status = document.getElementById("status");
    return { kind: status.dataset.kind, message: status.textContent };
  });

describe("flyout", () => {
  it("sets up reporting, listens, then lists the monitors and nothing else", async () => {
    const { page, errors } = await openFlyout();
    await expect.poll(() => statusLine(page)).toEqual({ kind: "ready", message: "Monitor control ready" });
    expect(await calls(page)).toEqual([
      { cmd: "get_telemetry_config", args: {} },
      { cmd: "event:listen", args: { event: "brivon://telemetry-changed" } },
      { cmd: "event:listen", args: { event: "brivon://shown" } },
      { cmd: "list_monitors", args: {} },
    ]);
    expect(await text(page, "#monitor-count")).toBe("Displays · 2");
    expect(await page.locator("#monitors article.monitor").count()).toBe(2);
    expect(await page.locator("#status").getAttribute("class")).toBe("visually-hidden");
    expect(await page.locator("[data-brivon-drag-region]").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("ignores a click on refresh while the first listing runs", async () => {
    const { page } = await openFlyout({ answers: { list_monitors: { hold: true, then: { value: MONITORS } } } });
    await expect.poll(() => page.evaluate(() => window.__fake.held("list_monitors"))).toBe(1);
    expect(await page.locator("#refresh").isDisabled()).toBe(true);
    await page.locator("#refresh").click({ force: true });
    expect(await calls(page, "refresh_monitors")).toEqual([]);
    await page.evaluate(() => window.__fake.release("list_monitors"));
    await expect.poll(() => page.locator("#refresh").isEnabled()).toBe(true);
    await page.click("#refresh");
    await expect.poll(() => calls(page, "refresh_monitors")).toHaveLength(1);
  });

  it("refreshes on brivon://shown; a failed listing keeps the cards and shows the error", async () => {
    const { page } = await openFlyout({
      answers: {
        list_monitors: { sequence: [{ value: MONITORS }, { error: "Windows monitor operation failed: gone" }] },
      },
    });
    await expect.poll(() => text(page, "#monitor-count")).toBe("Displays · 2");
    await page.evaluate(() => window.__fake.emit("brivon://shown", null));
    await expect.poll(() => text(page, "#monitor-empty")).toBe(
      "Could not enumerate monitors: Windows monitor operation failed: gone",
    );
    expect(await page.locator("#monitors article.monitor").count()).toBe(2);
    expect((await statusLine(page)).kind).toBe("error");
  });

  it("works as usual when the reporting configuration cannot be read", async () => {
    const { page } = await openFlyout({ answers: { get_telemetry_config: { error: "missing state" } } });
    await expect.poll(() => text(page, "#monitor-count")).toBe("Displays · 2");
    await page.locator('input[aria-label="Built-in display brightness"]').focus();
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => calls(page, "set_brightness")).toEqual([
      { cmd: "set_brightness", args: { monitorId: MONITORS[1].id, value: 79 } },
    ]);
    await page.click("#refresh");
    await expect.poll(() => calls(page, "refresh_monitors")).toHaveLength(1);
  });

  it("shows the empty state when no monitor is listed", async () => {
    const { page } = await openFlyout({ answers: { list_monitors: { value: [] } } });
    await expect.poll(() => text(page, "#monitor-empty")).toBe("No supported displays found.");
    expect(await text(page, "#monitor-count")).toBe("Displays · 0");
    expect(await statusLine(page)).toEqual({ kind: "empty", message: "No supported displays found." });
  });

  it("shows a level above the maximum at the maximum", async () => {
    const monitors = [{ ...MONITORS[0], currentBrightness: 150, maxBrightness: 100 }];
    const { page } = await openFlyout({ answers: { list_monitors: { value: monitors } } });
    await expect.poll(() => text(page, ".brightness-value")).toBe("100%");
    expect(await page.locator('input[type="range"]').inputValue()).toBe("100");
  });

  it("stops its start at a failed listener registration", async () => {
    const { page, errors } = await openFlyout({ failListen: ["brivon://shown"] });
    await expect.poll(() => errors.length).toBeGreaterThan(0);
    expect(await calls(page, "list_monitors")).toEqual([]);
    expect(await statusLine(page)).toEqual({ kind: "busy", message: "Finding displays…" });
  });
});
