import { describe, expect, it } from "vitest";
import { calls, CONTACT, MONITORS, PRODUCT_PAGE, screenshot, usePages } from "./harness.js";

const open = usePages();

async function openMain(options) {
  return open("/index.html", options);
}

const text = (page, selector) => page.locator(selector).textContent();
const statusLine = (page) =>
  page.evaluate(() => {
    const status = document.getElementById("status");
    return { kind: status.dataset.kind, message: status.textContent };
  });
const READY = { kind: "ready", message: "Monitor control ready" };

async function ready(page) {
  await expect.poll(() => statusLine(page)).toEqual(READY);
}

describe("main window start", () => {
  it("asks for the reporting configuration first, then listens, then loads everything", async () => {
    const { page, errors } = await openMain();
    await ready(page);
    await expect.poll(() => calls(page).then((list) => list.length)).toBe(9);
    const names = (await calls(page)).map((call) => call.cmd);
    expect(names.slice(0, 4)).toEqual([
      "get_telemetry_config",
      "event:listen",
      "event:listen",
      "event:listen",
    ]);
    expect((await calls(page, "event:listen")).map((call) => call.args.event)).toEqual([
      "brivon://telemetry-changed",
      "brivon://update-available",
      "brivon://shown",
    ]);
    expect(names.slice(4).sort()).toEqual(
      ["app:version", "autostart:is_enabled", "get_available_update", "get_settings", "list_monitors"],
    );
    expect(names).not.toContain("get_brightness");
    expect(await text(page, "#monitor-count")).toBe("Displays · 2");
    expect(await text(page, "#about-version")).toBe("0.2.1");
    expect(await text(page, "#footer-version")).toBe("v0.2.1");
    expect(await text(page, "#copyright")).toBe(`© ${new Date().getFullYear()} Kelpwork`);
    expect(await page.locator("#restore-on-startup").isChecked()).toBe(true);
    expect(await page.locator("#autostart-enabled").isChecked()).toBe(false);
    expect(await page.locator("#telemetry-enabled").isChecked()).toBe(false);
    expect(await page.locator("#author-email").getAttribute("href")).toBe(CONTACT);
    expect(await text(page, "#author-email")).toBe("support@kelpwork.com");
    expect(await page.locator(".brand-icon").getAttribute("src")).toMatch(/^\/assets\/app_icon-.+\.png$/);
    expect(errors).toEqual([]);
  });

  it.each([
    {
      name: "settings",
      answers: { get_settings: { error: "settings lock is poisoned" } },
      line: ["#settings-error", "Could not load settings: settings lock is poisoned"],
      status: "Could not load settings.",
    },
    {
      name: "autostart state",
      answers: { "autostart:is_enabled": { error: "no autostart" } },
      line: ["#settings-error", "Could not load settings: no autostart"],
      status: "Could not load settings.",
    },
    {
      name: "version",
      answers: { "app:version": { error: "Command app:version not allowed by ACL" } },
      line: ["#about-error", "Could not load application version: Command app:version not allowed by ACL"],
      status: "Could not load application version.",
    },
    {
      name: "monitor listing",
      answers: { list_monitors: { error: "Windows monitor operation failed: boom" } },
      line: ["#monitor-empty", "Could not enumerate monitors: Windows monitor operation failed: boom"],
      status: "Could not enumerate monitors: Windows monitor operation failed: boom",
    },
  ])("a failed $name load shows its line and an error status", async ({ answers, line, status }) => {
    const { page } = await openMain({ answers });
    await expect.poll(() => text(page, line[0])).toBe(line[1]);
    await expect.poll(() => statusLine(page)).toEqual({ kind: "error", message: status });
  });

  it("goes on without a reporting configuration or an update answer, warning in the console", async () => {
    const warnings = [];
    const { page } = await openMain({
      answers: {
        get_telemetry_config: { error: "missing state" },
        get_available_update: { error: "update state lock is poisoned" },
      },
      beforeLoad: (p) => p.on("console", (m) => m.type() === "warning" && warnings.push(m.text())),
    });
    await ready(page);
    await expect.poll(() => warnings.length).toBe(2);
    expect(warnings[0]).toContain("Could not initialize telemetry");
    expect(warnings[1]).toContain("Could not read available update");
  });

  it("stops at a failed listener registration, leaving the rejection unhandled", async () => {
    const { page, errors } = await openMain({ failListen: ["brivon://update-available"] });
    await expect.poll(() => errors.length).toBeGreaterThan(0);
    expect(await calls(page, "get_settings")).toEqual([]);
    expect(await calls(page, "list_monitors")).toEqual([]);
    expect(await statusLine(page)).toEqual({ kind: "busy", message: "Finding displays…" });
  });

  it("a switch the user turned before the settings answered takes the loaded value", async () => {
    const { page } = await openMain({
      answers: {
        get_settings: {
          hold: true,
          then: { value: { version: 1, restore_on_startup: false, telemetry_enabled: false } },
        },
      },
    });
    await page.click("#tab-settings");
    await expect.poll(() => page.evaluate(() => window.__fake.held("get_settings"))).toBe(1);
    await page.click("#restore-on-startup");
    await expect.poll(() => calls(page, "set_restore_on_startup")).toHaveLength(1);
    await page.evaluate(() => window.__fake.release("get_settings"));
    await expect.poll(() => page.locator("#restore-on-startup").isChecked()).toBe(false);
  });

  it("refreshes the list on brivon://shown", async () => {
    const { page } = await openMain();
    await ready(page);
    await page.evaluate(() => window.__fake.emit("brivon://shown", null));
    await expect.poll(() => calls(page, "list_monitors")).toHaveLength(2);
  });
});

describe("tabs", () => {
  it("move with the arrow keys, Home and End, and hide the monitor actions off Monitors", async () => {
    const { page } = await openMain();
    await ready(page);
    const state = () =>
      page.evaluate(() => ({
        selected: document.querySelector('[role="tab"][aria-selected="true"]').id,
        focused: document.activeElement.id,
        actionsHidden: document.getElementById("monitor-actions").hidden,
        panels: [...document.querySelectorAll('[role="tabpanel"]')]
          .filter((panel) => !panel.hidden)
          .map((panel) => panel.id),
        tabindex: [...document.querySelectorAll('[role="tab"]')].map((tab) => tab.tabIndex),
      }));

    await page.focus("#tab-monitors");
    await page.keyboard.press("ArrowRight");
    expect(await state()).toEqual({
      selected: "tab-settings",
      focused: "tab-settings",
      actionsHidden: true,
      panels: ["panel-settings"],
      tabindex: [-1, 0, -1],
    });
    await page.keyboard.press("End");
    expect((await state()).selected).toBe("tab-about");
    await page.keyboard.press("ArrowRight");
    expect(await state()).toMatchObject({ selected: "tab-monitors", focused: "tab-monitors", actionsHidden: false });
    await page.keyboard.press("ArrowLeft");
    expect((await state()).selected).toBe("tab-about");
    await page.keyboard.press("Home");
    expect(await state()).toMatchObject({ selected: "tab-monitors", panels: ["panel-monitors"] });
    await page.click("#tab-about");
    expect(await state()).toMatchObject({ selected: "tab-about", panels: ["panel-about"] });
  });
});

describe("settings switches", () => {
  it.each([
    {
      id: "#restore-on-startup",
      command: "set_restore_on_startup",
      failure: "Could not save setting: the settings file could not be written",
      initially: true,
    },
    {
      id: "#autostart-enabled",
      command: "autostart:enable",
      failure: "Could not update Windows startup: the settings file could not be written",
      initially: false,
    },
    {
      id: "#telemetry-enabled",
      command: "set_telemetry_enabled",
      failure: "Could not save setting: the settings file could not be written",
      initially: false,
    },
  ])("$id rolls back a failed save and keeps its error until it saves", async ({ id, command, failure, initially }) => {
    const { page } = await openMain({
      answers: { [command]: { sequence: [{ error: "the settings file could not be written" }, { value: null }] } },
    });
    await ready(page);
    await page.click("#tab-settings");
    expect(await page.locator(id).isChecked()).toBe(initially);
    await page.click(id);
    await expect.poll(() => text(page, "#settings-error")).toBe(failure);
    expect(await page.locator(id).isChecked()).toBe(initially);
    expect(await page.locator(id).isEnabled()).toBe(true);
    expect(await statusLine(page)).toEqual({ kind: "error", message: "Could not save setting. Try again." });

    // Another switch clears the error line but not this switch's status entry.
    const other = id === "#restore-on-startup" ? "#autostart-enabled" : "#restore-on-startup";
    await page.click(other);
    await expect.poll(() => text(page, "#settings-error")).toBe("");
    await expect.poll(() => statusLine(page)).toEqual({ kind: "error", message: "Could not save setting. Try again." });

    await page.click(id);
    await expect.poll(() => statusLine(page)).toEqual(READY);
    expect(await page.locator(id).isChecked()).toBe(!initially);
  });

  it("disables a switch while it saves and sends the new state", async () => {
    const { page } = await openMain({ answers: { set_telemetry_enabled: { hold: true } } });
    await ready(page);
    await page.click("#tab-settings");
    await page.click("#telemetry-enabled");
    await expect.poll(() => page.locator("#telemetry-enabled").isDisabled()).toBe(true);
    expect(await statusLine(page)).toEqual({ kind: "busy", message: "Saving settings…" });
    expect((await calls(page, "set_telemetry_enabled"))[0].args).toEqual({ enabled: true });
    await page.evaluate(() => window.__fake.release("set_telemetry_enabled"));
    await expect.poll(() => page.locator("#telemetry-enabled").isEnabled()).toBe(true);
    expect(await page.locator("#telemetry-enabled").isChecked()).toBe(true);
  });

  it("follows brivon://telemetry-changed and switches start at login off", async () => {
    const { page } = await openMain({ answers: { "autostart:is_enabled": { value: true } } });
    await ready(page);
    await page.evaluate(() => window.__fake.emit("brivon://telemetry-changed", true));
    expect(await page.locator("#telemetry-enabled").isChecked()).toBe(true);
    await page.click("#tab-settings");
    await page.click("#autostart-enabled");
    await expect.poll(() => calls(page, "autostart:disable")).toHaveLength(1);
  });
});

describe("focus", () => {
  it.each([
    { path: "/index.html", control: "#refresh", commands: ["refresh_monitors"] },
    { path: "/flyout.html", control: "#refresh", commands: ["refresh_monitors"] },
    { path: "/index.html", control: "#restore-on-startup", commands: ["set_restore_on_startup"], tab: "#tab-settings" },
    { path: "/index.html", control: "#autostart-enabled", commands: ["autostart:enable", "autostart:disable"], tab: "#tab-settings" },
    { path: "/index.html", control: "#telemetry-enabled", commands: ["set_telemetry_enabled"], tab: "#tab-settings" },
  ])("$path $control has the focus again once its command ends", async ({ path, control, commands, tab }) => {
    const answers = Object.fromEntries(commands.map((command) => [command, { hold: true }]));
    const { page } = await open(path, { answers });
    await expect.poll(() => page.locator("#status").getAttribute("data-kind")).toBe("ready");
    if (tab) await page.click(tab);
    const sent = async () => (await calls(page)).filter((call) => commands.includes(call.cmd)).length;
    await page.focus(control);
    await page.keyboard.press("Space");
    await expect.poll(() => page.locator(control).isDisabled()).toBe(true);
    await page.evaluate((command) => window.__fake.release(command), commands[0]);
    await expect.poll(() => page.locator(control).isEnabled()).toBe(true);
    expect(await page.evaluate(() => `#${document.activeElement.id}`)).toBe(control);
    await page.keyboard.press("Space");
    await expect.poll(sent).toBe(2);
  });

  it("stays where the user put it while the command ran", async () => {
    const { page } = await openMain({ answers: { refresh_monitors: { hold: true } } });
    await ready(page);
    await page.focus("#refresh");
    await page.keyboard.press("Space");
    await page.focus("#tab-monitors");
    await page.evaluate(() => window.__fake.release("refresh_monitors"));
    await expect.poll(() => page.locator("#refresh").isEnabled()).toBe(true);
    expect(await page.evaluate(() => document.activeElement.id)).toBe("tab-monitors");
  });
});

describe("update banner, About box and links", () => {
  it("shows an update until dismissed, and the About box follows later updates", async () => {
    const { page } = await openMain({ answers: { get_available_update: { hold: true } } });
    await expect.poll(() => page.evaluate(() => window.__fake.held("get_available_update"))).toBe(1);
    await page.evaluate((url) => window.__fake.emit("brivon://update-available", { version: "0.3.0", pageUrl: url }), PRODUCT_PAGE);
    expect(await page.locator("#update-banner").isVisible()).toBe(true);
    expect(await text(page, "#update-banner-version")).toBe("Brivon 0.3.0 is available.");
    expect(await text(page, "#about-update-version")).toBe("Brivon 0.3.0 is available.");

    // A later null answer withdraws nothing.
    await page.evaluate(() => window.__fake.release("get_available_update", { value: null }));
    await ready(page);
    expect(await page.locator("#update-banner").isVisible()).toBe(true);

    await page.click("#update-banner-dismiss");
    expect(await page.locator("#update-banner").isHidden()).toBe(true);
    await page.evaluate((url) => window.__fake.emit("brivon://update-available", { version: "0.3.1", pageUrl: url }), PRODUCT_PAGE);
    expect(await page.locator("#update-banner").isHidden()).toBe(true);
    await page.click("#tab-about");
    expect(await page.locator("#about-update").isVisible()).toBe(true);
    expect(await text(page, "#about-update-version")).toBe("Brivon 0.3.1 is available.");
    await page.click("#about-update-download");
    await expect.poll(() => calls(page, "opener:open_url")).toEqual([
      { cmd: "opener:open_url", args: { url: PRODUCT_PAGE } },
    ]);
  });

  it("shows the opener's refusal of a download page outside its scope", async () => {
    const pageUrl = "https://downloads.example.invalid/brivon";
    const { page } = await openMain({ answers: { get_available_update: { value: { version: "0.3.0", pageUrl } } } });
    await expect.poll(() => page.locator("#update-banner").isVisible()).toBe(true);
    await page.click("#update-banner-download");
    await expect.poll(() => text(page, "#update-banner-error")).toBe(
      `Could not open download page: Not allowed to open url ${pageUrl}`,
    );
    await screenshot(page, "main-update-refused");
  });

  it("opens the contact link through the opener instead of navigating", async () => {
    const { page } = await openMain({
      answers: { "opener:open_url": { sequence: [{ value: null }, { error: "no mail program" }] } },
    });
    await ready(page);
    await page.click("#tab-about");
    await page.click("#author-email");
    await expect.poll(() => calls(page, "opener:open_url")).toEqual([
      { cmd: "opener:open_url", args: { url: CONTACT } },
    ]);
    expect(page.url()).toMatch(/\/index\.html$/);
    await page.click("#author-email");
    await expect.poll(() => text(page, "#about-error")).toBe("Could not open email application: no mail program");
  });

  it("minimizes and hides the window, and marks the title bar as drag region", async () => {
    const { page } = await openMain();
    await ready(page);
    await page.click("#minimize");
    await page.click("#hide");
    await expect.poll(async () => (await calls(page)).map((call) => call.cmd).filter((cmd) => cmd.startsWith("window:"))).toEqual([
      "window:minimize",
      "window:hide",
    ]);
    const marked = await page.evaluate(() =>
      [...document.querySelectorAll("[data-brivon-drag-region]")].map((node) => node.className || node.textContent),
    );
    expect(marked).toEqual(["titlebar", "brand", "Brivon", "brand-description"]);
  });
});

describe("monitor cards in the main window", () => {
  it("writes the slider's value after the debounce and shows a failed write on its card", async () => {
    const { page } = await openMain({
      answers: { set_brightness: { sequence: [{ error: "brightness 101 exceeds monitor maximum 100" }, { value: null }] } },
    });
    await ready(page);
    // Two inputs in one go, well inside the 90 ms debounce, whatever the machine's load.
    await page.locator('input[aria-label="DELL U2720Q brightness"]').evaluate((slider) => {
      for (const value of [43, 44]) {
        slider.value = String(value);
        slider.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    expect(await text(page, ".monitor:first-child output")).toBe("44%");
    await expect.poll(() => calls(page, "set_brightness")).toEqual([
      { cmd: "set_brightness", args: { monitorId: MONITORS[0].id, value: 44 } },
    ]);
    await expect.poll(() => text(page, `[data-error-for="${MONITORS[0].id}"]`)).toBe(
      "brightness 101 exceeds monitor maximum 100",
    );
    expect(await statusLine(page)).toEqual({ kind: "error", message: "Could not adjust brightness. Try the slider again." });
    await page.locator('input[aria-label="DELL U2720Q brightness"]').focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => statusLine(page)).toEqual(READY);
    expect(await text(page, `[data-error-for="${MONITORS[0].id}"]`)).toBe("");
  });

  const dell = 'input[aria-label="DELL U2720Q brightness"]';
  const lastWrite = async (page) => (await calls(page, "set_brightness")).at(-1)?.args.value;

  it("a late listing keeps the level set by keyboard and the focus on the slider", async () => {
    const { page } = await openMain({ answers: { refresh_monitors: { hold: true, then: { value: MONITORS } } } });
    await ready(page);
    await page.click("#refresh");
    await page.locator(dell).focus();
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("ArrowRight");
    await expect.poll(() => lastWrite(page)).toBe(45);
    // The listing was read before the writes: it still says 42.
    await page.evaluate(() => window.__fake.release("refresh_monitors"));
    await expect.poll(() => page.locator("#refresh").isEnabled()).toBe(true);
    expect(await text(page, ".monitor:first-child output")).toBe("45%");
    expect(await page.evaluate(() => document.activeElement.getAttribute("aria-label"))).toBe("DELL U2720Q brightness");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => lastWrite(page)).toBe(46);
  });

  it("a listing that answers during a drag leaves the drag going, and its end is written", async () => {
    const { page } = await openMain({ answers: { refresh_monitors: { hold: true, then: { value: MONITORS } } } });
    await ready(page);
    await page.click("#refresh");
    const box = await page.locator(dell).boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.42, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, y, { steps: 5 });
    await page.evaluate(() => window.__fake.release("refresh_monitors"));
    await expect.poll(() => page.locator("#refresh").isEnabled()).toBe(true);
    await page.mouse.move(box.x + box.width * 0.9, y, { steps: 5 });
    await page.mouse.up();
    const end = Number(await page.locator(dell).inputValue());
    expect(end).toBeGreaterThan(80);
    await expect.poll(() => lastWrite(page)).toBe(end);
    expect(await text(page, ".monitor:first-child output")).toBe(`${end}%`);
  });
});
