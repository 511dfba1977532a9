// The style sheet as the browser applies it, and screenshots of both pages.
import { describe, expect, it } from "vitest";
import { MONITORS, pixel, pixels, screenshot, usePages } from "./harness.js";

const open = usePages();

async function openReady(path, options, kind = "ready") {
  const opened = await open(path, options);
  await expect.poll(() => opened.page.locator("#status").getAttribute("data-kind")).toBe(kind);
  return opened;
}

const style = (page, selector, properties, pseudo = null) =>
  page.evaluate(
    ({ selector, properties, pseudo }) => {
      const computed = getComputedStyle(document.querySelector(selector), pseudo);
      return Object.fromEntries(properties.map((name) => [name, computed.getPropertyValue(name).trim()]));
    },
    { selector, properties, pseudo },
  );

const near = (actual, expected, tolerance = 6) =>
  actual.every((channel, index) => Math.abs(channel - expected[index]) <= tolerance);

describe("theme", () => {
  it.each([
    {
      scheme: "light",
      shell: "rgb(247, 247, 250)",
      card: "rgb(255, 255, 255)",
      text: "rgb(37, 35, 44)",
      tab: "rgb(124, 58, 237)",
      version: "rgb(108, 46, 209)",
    },
    {
      scheme: "dark",
      shell: "rgb(22, 22, 27)",
      card: "rgb(28, 28, 35)",
      text: "rgb(241, 241, 245)",
      tab: "rgb(124, 58, 237)",
      version: "rgb(196, 165, 252)",
    },
  ])("follows the $scheme scheme", async ({ scheme, shell, card, text, tab, version }) => {
    const { page } = await openReady("/index.html", { colorScheme: scheme });
    expect((await style(page, ".app-shell", ["background-color"]))["background-color"]).toBe(shell);
    expect((await style(page, ".monitor", ["background-color"]))["background-color"]).toBe(card);
    expect((await style(page, "body", ["color"])).color).toBe(text);
    expect(await style(page, '[aria-selected="true"]', ["background-color", "color"])).toEqual({
      "background-color": tab,
      color: "rgb(255, 255, 255)",
    });
    await page.click("#tab-about");
    expect((await style(page, ".about-version", ["color"])).color).toBe(version);
  });

  it("switches without a reload and keeps the thumb and the text on the accent white", async () => {
    const { page } = await openReady("/index.html");
    const fixed = () => style(page, ":root", ["--thumb", "--on-accent"]);
    const light = await fixed();
    await page.emulateMedia({ colorScheme: "dark" });
    expect((await style(page, ".app-shell", ["background-color"]))["background-color"]).toBe("rgb(22, 22, 27)");
    expect(await fixed()).toEqual(light);
    expect((await style(page, '[aria-selected="true"]', ["color"])).color).toBe("rgb(255, 255, 255)");
    // The middle of the thumb of the first card (level 42%).
    const box = await page.locator('input[type="range"]').first().boundingBox();
    const centre = await pixel(page, box.x + 7.5 + (box.width - 15) * 0.42, box.y + box.height / 2);
    expect(near(centre, [255, 255, 255], 10), `thumb ${centre}`).toBe(true);
  });

  it("colours the status line by kind", async () => {
    const { page } = await openReady("/index.html", { answers: { "app:version": { error: "no version" } } }, "error");
    const error = await style(page, "#status", ["color"]);
    const dot = await style(page, "#status", ["background-color", "width", "height"], "::before");
    expect(error.color).toBe("rgb(181, 38, 61)");
    expect(dot).toEqual({ "background-color": "rgb(181, 38, 61)", width: "5px", height: "5px" });
  });
});

describe("slider fill", () => {
  it.each([
    { level: 0, left: [222, 220, 232], right: [222, 220, 232] },
    { level: 100, left: [128, 62, 236], right: [135, 70, 233] },
  ])("a level of $level% paints the track accordingly", async ({ level, left, right }) => {
    const monitors = [{ ...MONITORS[0], currentBrightness: level }];
    const { page } = await openReady("/index.html", { answers: { list_monitors: { value: monitors } } });
    const box = await page.locator('input[type="range"]').boundingBox();
    const y = box.y + box.height / 2;
    // Away from the thumb at either end.
    const leftColour = await pixel(page, box.x + box.width * 0.25, y);
    const rightColour = await pixel(page, box.x + box.width * 0.75, y);
    expect(near(leftColour, left), `left ${leftColour}`).toBe(true);
    expect(near(rightColour, right), `right ${rightColour}`).toBe(true);
    expect(await page.locator('input[type="range"]').evaluate((node) => node.style.getPropertyValue("--brightness"))).toBe(`${level}%`);
  });
});

describe("layout rules", () => {
  it.each([
    { width: 390, description: "none", navigation: "8px", tab: "7px", gap: "3px" },
    { width: 391, description: "block", navigation: "12px", tab: "10px", gap: "6px" },
  ])("at $width px wide", async ({ width, description, navigation, tab, gap }) => {
    const { page } = await openReady("/index.html", { viewport: { width, height: 550 } });
    expect((await style(page, ".brand-description", ["display"])).display).toBe(description);
    expect(await style(page, ".navigation-bar", ["padding-left", "padding-right"])).toEqual({
      "padding-left": navigation,
      "padding-right": navigation,
    });
    expect((await style(page, ".tabs button", ["padding-left"]))["padding-left"]).toBe(tab);
    expect((await style(page, ".monitor-actions", ["column-gap"]))["column-gap"]).toBe(gap);
  });

  it("rounds the flyout's corners and tightens its top padding", async () => {
    const { page } = await openReady("/flyout.html");
    expect((await style(page, ".app-shell", ["border-top-left-radius"]))["border-top-left-radius"]).toBe("10px");
    expect((await style(page, ".main-content", ["padding-top"]))["padding-top"]).toBe("10px");
  });

  it.each([
    { reducedMotion: "no-preference", duration: "0.15s" },
    { reducedMotion: "reduce", duration: "0s" },
  ])("switch transitions with reduced motion $reducedMotion", async ({ reducedMotion, duration }) => {
    const { page } = await openReady("/index.html", { reducedMotion });
    expect((await style(page, ".switch", ["transition-duration"]))["transition-duration"]).toBe(duration);
    expect((await style(page, ".switch", ["transition-duration"], "::before"))["transition-duration"]).toBe(duration);
  });

  it("gives the controls their native look back with forced colours", async () => {
    const { page } = await openReady("/index.html", { forcedColors: "active" });
    expect((await style(page, ".switch", ["appearance"])).appearance).toBe("auto");
    expect((await style(page, 'input[type="range"]', ["appearance"])).appearance).toBe("auto");
    expect((await style(page, ".switch", ["display"], "::before")).display).toBe("none");
    expect((await style(page, '[aria-selected="true"]', ["outline-style", "outline-width"]))).toEqual({
      "outline-style": "solid",
      "outline-width": "1px",
    });
  });

  // The colour a system colour keyword gives in the page, as computed styles show colours.
  const systemColour = (page, keyword, property = "color") =>
    page.evaluate(({ keyword, property }) => {
      const probe = document.createElement("div");
      probe.style.setProperty(property, keyword);
      document.body.append(probe);
      const colour = getComputedStyle(probe).getPropertyValue(property);
      probe.remove();
      return colour;
    }, { keyword, property });

  const boundaries = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll("button")]
        .filter((button) => button.getClientRects().length > 0)
        .map((button) => {
          const computed = getComputedStyle(button);
          const sides = ["top", "right", "bottom", "left"].map((side) => [
            computed.getPropertyValue(`border-${side}-style`),
            computed.getPropertyValue(`border-${side}-width`),
            computed.getPropertyValue(`border-${side}-color`),
          ]);
          return { button: button.id || button.textContent, sides, background: computed.backgroundColor };
        }),
    );

  it.each(["light", "dark"])("gives every button a boundary in a system colour with forced colours, %s", async (colorScheme) => {
    const update = { version: "0.3.0", pageUrl: "https://kelpwork.com/software/brivon" };
    const main = await openReady("/index.html", {
      forcedColors: "active",
      colorScheme,
      answers: { get_available_update: { value: update } },
    });
    await expect.poll(() => main.page.locator("#update-banner").isVisible()).toBe(true);
    const flyout = await openReady("/flyout.html", { forcedColors: "active", colorScheme });
    const seen = [];
    for (const [page, tab] of [[main.page, "#tab-monitors"], [main.page, "#tab-about"], [flyout.page, null]]) {
      if (tab) await page.click(tab);
      const buttonText = await systemColour(page, "ButtonText");
      for (const { button, sides, background } of await boundaries(page)) {
        seen.push(button);
        for (const [style, width, colour] of sides) {
          expect({ button, style, width, colour }).toEqual({ button, style: "solid", width: "1px", colour: buttonText });
        }
        expect(background, button).not.toBe(buttonText);
      }
    }
    expect(seen).toEqual(expect.arrayContaining([
      "minimize", "hide", "tab-monitors", "tab-settings", "tab-about", "refresh",
      "update-banner-download", "update-banner-dismiss", "about-update-download",
    ]));
    await screenshot(main.page, `main-about-forced-colours-${colorScheme}`);
    await screenshot(flyout.page, `flyout-forced-colours-${colorScheme}`);
  });

  it("fills the accent parts with system colours when colours are forced", async () => {
    const { page } = await openReady("/index.html", {
      forcedColors: "active",
      answers: { get_available_update: { value: { version: "0.3.0", pageUrl: "https://kelpwork.com/software/brivon" } } },
    });
    const highlight = await systemColour(page, "Highlight", "background-color");
    const buttonFace = await systemColour(page, "ButtonFace", "background-color");
    const highlightText = await systemColour(page, "HighlightText");
    const buttonText = await systemColour(page, "ButtonText");
    expect(await style(page, '[aria-selected="true"]', ["background-color", "color"])).toEqual({
      "background-color": highlight,
      color: highlightText,
    });
    // The label is drawn: across the middle of the tab, its text stands out from the fill.
    const box = await page.locator('[aria-selected="true"]').boundingBox();
    const row = await pixels(page, { x: box.x + box.width * 0.25, y: box.y + box.height / 2, width: box.width / 2, height: 1 });
    const lightness = row.map(([r, g, b]) => (r + g + b) / 3);
    expect(Math.max(...lightness) - Math.min(...lightness)).toBeGreaterThan(100);
    await expect.poll(() => page.locator("#update-banner").isVisible()).toBe(true);
    expect(await style(page, "#update-banner-download", ["background-color", "color"])).toEqual({
      "background-color": buttonFace,
      color: buttonText,
    });
    const canvasText = await systemColour(page, "CanvasText", "background-color");
    expect((await style(page, "#status", ["background-color"], "::before"))["background-color"]).toBe(canvasText);
  });

  it("takes no room for empty error lines and wraps long ones", async () => {
    const { page } = await openReady("/index.html", {
      answers: { get_settings: { error: "x".repeat(400) } },
    }, "error");
    await page.click("#tab-settings");
    expect((await style(page, "#about-error", ["display"])).display).toBe("none");
    const box = await page.locator("#settings-error").boundingBox();
    const panel = await page.locator("#panel-settings").boundingBox();
    expect(box.width).toBeLessThanOrEqual(panel.width);
    expect(box.height).toBeGreaterThan(20);
  });
});

describe("screenshots", () => {
  it.each(["light", "dark"])("main window, %s", async (scheme) => {
    const { page } = await openReady("/index.html", { colorScheme: scheme });
    await screenshot(page, `main-${scheme}`);
    await page.click("#tab-settings");
    await screenshot(page, `main-settings-${scheme}`);
  });

  it.each(["light", "dark"])("flyout with two monitors, %s", async (scheme) => {
    const { page } = await openReady("/flyout.html", { colorScheme: scheme });
    await screenshot(page, `flyout-${scheme}`);
  });

  it("About panel with an update", async () => {
    const { page } = await openReady("/index.html", {
      answers: { get_available_update: { value: { version: "0.3.0", pageUrl: "https://kelpwork.com/software/brivon" } } },
    });
    await page.click("#tab-about");
    await screenshot(page, "main-about-update");
  });
});
