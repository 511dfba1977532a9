import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMonitorListController } from "../../src/shared/monitor-list.js";
import { StatusAggregator } from "../../src/shared/status-aggregator.js";
import { deferred, monitorListElements, slide } from "./dom.js";

const A = { id: "ddc:aaaaaaaaaaaaaaaa", name: "Left", currentBrightness: 30, maxBrightness: 100 };
const B = { id: "wmi:bbbbbbbbbbbbbbbb", name: "Panel", currentBrightness: 70, maxBrightness: 100 };

function setup({ request, write } = {}) {
  const elements = monitorListElements();
  const status = new StatusAggregator();
  const options = {
    ...elements,
    status,
    request: vi.fn(request ?? (async () => [A, B])),
    write: vi.fn(write ?? (async () => null)),
    reportRefreshError: vi.fn(),
  };
  const controller = createMonitorListController(options);
  const card = (id) => elements.container.querySelector(`[data-error-for="${id}"]`).closest("article");
  // The next listing answers when the test says so.
  const holdListing = () => {
    const listing = deferred();
    options.request.mockReturnValueOnce(listing.promise);
    return listing;
  };
  // Writes from now on stay in flight until releaseWrites.
  const held = [];
  const holdWrites = () =>
    options.write.mockImplementation(
      () => new Promise((resolve) => held.push(resolve)),
    );
  const releaseWrites = () => {
    options.write.mockImplementation(async () => null);
    for (const resolve of held.splice(0)) resolve(null);
  };
  return { ...elements, status, options, controller, card, holdListing, holdWrites, releaseWrites };
}

describe("monitor list controller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("lists the monitors into cards, the count pill and a ready status", async () => {
    const t = setup();
    await t.controller.refresh();
    expect(t.options.request).toHaveBeenCalledWith("list_monitors");
    expect(t.container.querySelectorAll("article.monitor")).toHaveLength(2);
    expect(t.count.textContent).toBe("Displays · 2");
    expect(t.empty.textContent).toBe("");
    expect(t.status.current).toEqual({ kind: "ready", message: "Monitor control ready" });
    expect(t.container.getAttribute("aria-busy")).toBe("false");
    expect(t.refreshButton.disabled).toBe(false);
  });

  it("shows the empty state for an empty list", async () => {
    const t = setup({ request: async () => [] });
    await t.controller.refresh();
    expect(t.count.textContent).toBe("Displays · 0");
    expect(t.empty.textContent).toBe("No supported displays found.");
    expect(t.status.current).toEqual({ kind: "empty", message: "No supported displays found." });
  });

  it("is busy while listing and drops a second refresh", async () => {
    const pending = deferred();
    const t = setup({ request: () => pending.promise });
    const first = t.controller.refresh();
    expect(t.empty.textContent).toBe("Finding displays…");
    expect(t.refreshButton.disabled).toBe(true);
    expect(t.container.getAttribute("aria-busy")).toBe("true");
    t.refreshButton.click();
    await t.controller.refresh();
    expect(t.options.request).toHaveBeenCalledTimes(1);
    pending.resolve([A]);
    await first;
    expect(t.count.textContent).toBe("Displays · 1");
  });

  it.each([
    ["list_monitors", 0],
    ["refresh_monitors", 1],
  ])("a failed %s keeps the cards, shows the error and reports %i time(s)", async (command, reports) => {
    let fail = false;
    const t = setup({
      request: async () => {
        if (fail) throw "Windows monitor operation failed: EnumDisplayMonitors";
        return [A];
      },
    });
    await t.controller.refresh();
    fail = true;
    await t.controller.refresh(command);
    const text = "Could not enumerate monitors: Windows monitor operation failed: EnumDisplayMonitors";
    expect(t.empty.textContent).toBe(text);
    expect(t.status.current).toEqual({ kind: "error", message: text });
    expect(t.container.querySelectorAll("article")).toHaveLength(1);
    expect(t.count.textContent).toBe("Displays · 1");
    expect(t.options.reportRefreshError).toHaveBeenCalledTimes(reports);
  });

  it("a click on refresh asks for a fresh enumeration", async () => {
    const t = setup();
    t.refreshButton.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.options.request).toHaveBeenCalledWith("refresh_monitors");
  });

  it("debounces slider input into one write and clears the busy entry on success", async () => {
    const t = setup();
    await t.controller.refresh();
    slide(t.card(A.id), 55);
    slide(t.card(A.id), 60);
    expect(t.status.current).toEqual({ kind: "busy", message: "Adjusting brightness…" });
    await vi.advanceTimersByTimeAsync(90);
    expect(t.options.write).toHaveBeenCalledTimes(1);
    expect(t.options.write).toHaveBeenCalledWith(A.id, 60);
    expect(t.status.current.message).toBe("Monitor control ready");
  });

  it("a failed write shows its text on the card until the next successful refresh", async () => {
    const t = setup({
      write: async () => {
        throw "brightness 120 exceeds monitor maximum 100";
      },
    });
    await t.controller.refresh();
    slide(t.card(A.id), 99);
    await vi.advanceTimersByTimeAsync(90);
    const line = t.card(A.id).querySelector(".error");
    expect(line.textContent).toBe("brightness 120 exceeds monitor maximum 100");
    expect(t.status.current).toEqual({
      kind: "error",
      message: "Could not adjust brightness. Try the slider again.",
    });
    await t.controller.refresh();
    expect(t.card(A.id).querySelector(".error").textContent).toBe("");
    expect(t.status.current.message).toBe("Monitor control ready");
  });

  it("ignores the outcome of a write that a newer input overtook", async () => {
    const first = deferred();
    const t = setup({ write: vi.fn().mockReturnValueOnce(first.promise).mockResolvedValue(null) });
    await t.controller.refresh();
    slide(t.card(A.id), 10);
    await vi.advanceTimersByTimeAsync(90);
    slide(t.card(A.id), 20);
    first.reject("late failure");
    await vi.advanceTimersByTimeAsync(0);
    expect(t.card(A.id).querySelector(".error").textContent).toBe("");
    expect(t.status.current).toEqual({ kind: "busy", message: "Adjusting brightness…" });
    await vi.advanceTimersByTimeAsync(90);
    expect(t.options.write).toHaveBeenLastCalledWith(A.id, 20);
    expect(t.status.current.message).toBe("Monitor control ready");
  });

  it("a refresh that drops a monitor cancels its waiting write and its status key", async () => {
    let list = [A, B];
    const t = setup({ request: async () => list });
    await t.controller.refresh();
    slide(t.card(B.id), 5);
    list = [A];
    await t.controller.refresh();
    await vi.advanceTimersByTimeAsync(500);
    expect(t.options.write).not.toHaveBeenCalled();
    expect(t.status.operations.has(`write:${B.id}`)).toBe(false);
  });

  // A listing asked for at the start of each case and answered at its end with the level read
  // before the user's input (30): the card shows what the user set, and that is what is written.
  it.each([
    ["its timer runs", async (t) => slide(t.card(A.id), 90)],
    [
      "its write is in flight",
      async (t) => {
        t.holdWrites();
        slide(t.card(A.id), 90);
        await vi.advanceTimersByTimeAsync(90);
      },
    ],
    [
      "its value waits for the write in flight",
      async (t) => {
        t.holdWrites();
        slide(t.card(A.id), 80);
        await vi.advanceTimersByTimeAsync(90);
        slide(t.card(A.id), 90);
        await vi.advanceTimersByTimeAsync(90);
      },
    ],
    [
      "its write went out after the listing was asked for",
      async (t) => {
        slide(t.card(A.id), 90);
        await vi.advanceTimersByTimeAsync(90);
      },
    ],
  ])("a listing that answers while %s keeps the user's value", async (_, input) => {
    const t = setup();
    await t.controller.refresh();
    const listing = t.holdListing();
    const refreshed = t.controller.refresh("refresh_monitors");
    await input(t);
    listing.resolve([A, B]);
    await refreshed;
    expect(t.card(A.id).querySelector("output").textContent).toBe("90%");
    expect(t.card(A.id).querySelector("input").value).toBe("90");
    expect(t.card(B.id).querySelector("output").textContent).toBe("70%");
    t.releaseWrites();
    await vi.advanceTimersByTimeAsync(200);
    expect(t.options.write).toHaveBeenLastCalledWith(A.id, 90);
  });

  it("a listing after the write settled shows the listed level", async () => {
    const t = setup();
    await t.controller.refresh();
    slide(t.card(A.id), 90);
    await vi.advanceTimersByTimeAsync(90);
    await t.controller.refresh("refresh_monitors");
    expect(t.card(A.id).querySelector("output").textContent).toBe("30%");
  });

  it("a listing keeps the slider that has the focus, shows the listed level and clears its error", async () => {
    const t = setup({
      write: vi.fn().mockRejectedValueOnce("brightness 120 exceeds monitor maximum 100").mockResolvedValue(null),
    });
    await t.controller.refresh();
    const slider = t.card(A.id).querySelector("input");
    slider.focus();
    slide(t.card(A.id), 99);
    await vi.advanceTimersByTimeAsync(90);
    expect(t.card(A.id).querySelector(".error").textContent).not.toBe("");

    t.options.request.mockResolvedValueOnce([B, { ...A, name: "Left (DP)", currentBrightness: 55 }]);
    await t.controller.refresh("refresh_monitors");
    expect(t.card(A.id).querySelector("input")).toBe(slider);
    expect(document.activeElement).toBe(slider);
    expect([...t.container.children]).toEqual([t.card(B.id), t.card(A.id)]);
    expect(t.card(A.id).querySelector("output").textContent).toBe("55%");
    expect(t.card(A.id).querySelector("strong").textContent).toBe("Left (DP)");
    expect(slider.getAttribute("aria-label")).toBe("Left (DP) brightness");
    expect(t.card(A.id).querySelector(".error").textContent).toBe("");
    expect(t.status.current).toEqual({ kind: "ready", message: "Monitor control ready" });

    slide(t.card(A.id), 56);
    await vi.advanceTimersByTimeAsync(90);
    expect(t.options.write).toHaveBeenLastCalledWith(A.id, 56);
  });

  it("a listing during a drag leaves the dragged slider in place, and the rest of the drag is written", async () => {
    const t = setup();
    await t.controller.refresh();
    const slider = t.card(A.id).querySelector("input");
    slider.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    slide(t.card(A.id), 40);
    await t.controller.refresh("refresh_monitors");
    expect(t.card(A.id).querySelector("input")).toBe(slider);
    slide(t.card(A.id), 60);
    window.dispatchEvent(new Event("pointerup"));
    await vi.advanceTimersByTimeAsync(90);
    expect(t.options.write).toHaveBeenCalledTimes(1);
    expect(t.options.write).toHaveBeenLastCalledWith(A.id, 60);
    expect(t.card(A.id).querySelector("output").textContent).toBe("60%");

    // Once the drag ended, the next listing builds the card afresh.
    await t.controller.refresh("refresh_monitors");
    expect(t.card(A.id).querySelector("input")).not.toBe(slider);
  });

  it("a write failure after its card was rebuilt reports into the new card", async () => {
    const pending = deferred();
    const t = setup({ write: () => pending.promise });
    await t.controller.refresh();
    slide(t.card(A.id), 50);
    await vi.advanceTimersByTimeAsync(90);
    await t.controller.refresh();
    pending.reject(new Error("monitor not found: ddc:aaaaaaaaaaaaaaaa"));
    await vi.advanceTimersByTimeAsync(0);
    expect(t.card(A.id).querySelector(".error").textContent).toBe(
      "monitor not found: ddc:aaaaaaaaaaaaaaaa",
    );
  });
});
