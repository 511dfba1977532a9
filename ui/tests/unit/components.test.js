import { describe, expect, it, vi } from "vitest";
import { createMonitorCard } from "../../src/shared/monitor-card.js";
import { createIcon, iconShapes, installIcons } from "../../src/shared/icons.js";
import {
  applySwitch,
  brightnessPercent,
  chooseToggle,
  copyrightText,
  displayCountLabel,
  minimizeWindow,
} from "../../src/shared/helpers.js";
import { UpdateBannerState } from "../../src/shared/update-banner.js";
import { slide } from "./dom.js";

describe("brightnessPercent", () => {
  it.each([
    [1, 200, 1],
    [1, 3, 33],
    [2, 3, 67],
    [0, 100, 0],
    [100, 100, 100],
    [50, 0, 0],
    [50, -5, 0],
    [7, 200, 4],
    [65535, 65535, 100],
  ])("%i of %i is %i", (value, maximum, percent) => {
    expect(brightnessPercent(value, maximum)).toBe(percent);
  });
});

describe("small texts", () => {
  it("labels the display count and the copyright", () => {
    expect(displayCountLabel(3)).toBe("Displays \u00b7 3");
    expect(copyrightText(new Date(2031, 5, 1))).toBe("\u00a9 2031 Kelpwork");
    expect(copyrightText()).toBe(`\u00a9 ${new Date().getFullYear()} Kelpwork`);
  });
});

describe("createMonitorCard", () => {
  const monitor = { id: "ddc:0011223344556677", name: "Office", currentBrightness: 1, maxBrightness: 200 };

  it("builds the card with its slider in the monitor's units and the level in percent", () => {
    const card = createMonitorCard(monitor, () => {});
    const slider = card.querySelector("input");
    expect(card.tagName).toBe("ARTICLE");
    expect(card.querySelector(".monitor-name strong").textContent).toBe("Office");
    expect(card.querySelector(".monitor-name strong").title).toBe("Office");
    expect([...slider.attributes].map((a) => a.name)).toEqual(
      expect.arrayContaining(["type", "min", "max", "step", "value", "aria-label"]),
    );
    expect(slider.getAttribute("max")).toBe("200");
    expect(slider.getAttribute("aria-label")).toBe("Office brightness");
    expect(card.querySelector("output").textContent).toBe("1%");
    expect(slider.style.getPropertyValue("--brightness")).toBe("1%");
    expect(slider.getAttribute("aria-valuetext")).toBe("1%");
    const error = card.querySelector("p.error");
    expect(error.getAttribute("data-error-for")).toBe(monitor.id);
    expect(error.getAttribute("role")).toBe("alert");
  });

  it("shows 0% for a maximum of 0", () => {
    const card = createMonitorCard({ ...monitor, currentBrightness: 0, maxBrightness: 0 }, () => {});
    expect(card.querySelector("output").textContent).toBe("0%");
  });

  it("follows input at once, clears the error line and passes the value as a number", () => {
    const onInput = vi.fn();
    const card = createMonitorCard(monitor, onInput);
    card.querySelector(".error").textContent = "old failure";
    slide(card, 100);
    expect(onInput).toHaveBeenCalledWith(100);
    expect(card.querySelector("output").textContent).toBe("50%");
    expect(card.querySelector("input").getAttribute("aria-valuetext")).toBe("50%");
    expect(card.querySelector(".error").textContent).toBe("");
  });

  it.each([
    ["wmi:0011223344556677", "laptop"],
    ["ddc:0011223344556677", "monitor"],
    ["WMI:0011223344556677", "monitor"],
    ["other", "monitor"],
  ])("id %s gets the %s icon", (id, icon) => {
    const card = createMonitorCard({ ...monitor, id }, () => {});
    const expected = createIcon(icon).innerHTML;
    expect(card.querySelector(".monitor-name svg").innerHTML).toBe(expected);
  });
});

describe("icons", () => {
  it("draws every icon as a stroked SVG", () => {
    for (const name of Object.keys(iconShapes)) {
      const svg = createIcon(name);
      expect(svg.namespaceURI).toBe("http://www.w3.org/2000/svg");
      expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
      expect(svg.getAttribute("stroke")).toBe("currentColor");
      expect(svg.getAttribute("aria-hidden")).toBe("true");
      expect(svg.getAttribute("class")).toBe("icon");
      expect(svg.children.length).toBeGreaterThan(0);
    }
    expect(Object.keys(iconShapes).sort()).toEqual(
      ["close", "dim", "laptop", "minimize", "monitor", "refresh", "sun"],
    );
  });

  it("fills the icon slots it knows and leaves the others alone", () => {
    document.body.innerHTML = `
      <img data-app-icon alt="">
      <button data-icon="refresh">r</button>
      <button data-icon="toString">keep</button>
      <button data-icon="nonsense">keep</button>`;
    installIcons();
    expect(document.querySelector("img").getAttribute("src")).toMatch(/app_icon.*\.png$/);
    const [known, inherited, unknown] = document.querySelectorAll("button");
    expect(known.querySelector("svg")).not.toBeNull();
    expect(inherited.textContent).toBe("keep");
    expect(unknown.textContent).toBe("keep");
  });
});

describe("switch helpers", () => {
  it("applySwitch reports the switch's state on success", async () => {
    const input = Object.assign(document.createElement("input"), { type: "checkbox", checked: true });
    const onSuccess = vi.fn();
    await applySwitch(input, false, async () => {}, onSuccess);
    expect(onSuccess).toHaveBeenCalledWith(true);
  });

  it("applySwitch puts the switch back and rethrows when the action or the success step fails", async () => {
    for (const [action, onSuccess] of [
      [async () => Promise.reject("denied"), vi.fn()],
      [async () => {}, () => { throw "denied"; }],
    ]) {
      const input = Object.assign(document.createElement("input"), { type: "checkbox", checked: true });
      await expect(applySwitch(input, false, action, onSuccess)).rejects.toBe("denied");
      expect(input.checked).toBe(false);
      if (vi.isMockFunction(onSuccess)) expect(onSuccess).not.toHaveBeenCalled();
    }
  });

  it("chooseToggle waits for the action the flag picks", async () => {
    const on = vi.fn(async () => {});
    const off = vi.fn(async () => {});
    await chooseToggle(true, on, off);
    await chooseToggle(false, on, off);
    expect(on).toHaveBeenCalledTimes(1);
    expect(off).toHaveBeenCalledTimes(1);
    await expect(chooseToggle(true, async () => Promise.reject("no"), off)).rejects.toBe("no");
  });

  it("minimizeWindow waits for the framework", async () => {
    const window = { minimize: vi.fn(async () => {}) };
    await minimizeWindow(window);
    expect(window.minimize).toHaveBeenCalledOnce();
  });
});

describe("UpdateBannerState", () => {
  it("keeps a dismissal for later updates while the About box follows them", () => {
    const state = new UpdateBannerState();
    expect(state.mainBannerUpdate()).toBeNull();
    state.setAvailable({ version: "0.3.0", pageUrl: "u" });
    expect(state.mainBannerUpdate()).toEqual({ version: "0.3.0", pageUrl: "u" });
    state.dismissMainBanner();
    state.setAvailable({ version: "0.3.1", pageUrl: "u" });
    expect(state.mainBannerUpdate()).toBeNull();
    expect(state.aboutUpdate().version).toBe("0.3.1");
  });
});
