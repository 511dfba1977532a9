import { describe, expect, it, vi } from "vitest";
import { StatusAggregator } from "../../src/shared/status-aggregator.js";

const busy = (message) => ({ kind: "busy", message });
const error = (message) => ({ kind: "error", message });
const READY = { kind: "ready", message: "Monitor control ready" };

describe("StatusAggregator", () => {
  it("starts with discovery busy and does not call back from the constructor", () => {
    const changed = vi.fn();
    const status = new StatusAggregator(changed);
    expect(status.current).toEqual(busy("Finding displays…"));
    expect(changed).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: "a busy write shows over ready discovery, and ready returns once it is removed",
      steps: [["discovery", READY], ["write:a", busy("Adjusting brightness…")]],
      shows: busy("Adjusting brightness…"),
      thenRemove: "write:a",
      after: READY,
    },
    {
      name: "the first inserted of two errors wins; removing it shows the other",
      steps: [["discovery", READY], ["x", error("first")], ["y", error("second")]],
      shows: error("first"),
      thenRemove: "x",
      after: error("second"),
    },
    {
      name: "an error beats an earlier busy entry",
      steps: [["a", busy("one")], ["b", error("two")]],
      shows: error("two"),
      thenRemove: "b",
      after: busy("Finding displays…"),
    },
  ])("$name", ({ steps, shows, thenRemove, after }) => {
    const status = new StatusAggregator();
    for (const [key, entry] of steps) status.set(key, entry);
    expect(status.current).toEqual(shows);
    status.set(thenRemove, null);
    expect(status.current).toEqual(after);
  });

  it("keeps a replaced key in place and moves a re-added key to the end", () => {
    const status = new StatusAggregator();
    status.set("discovery", READY);
    status.set("a", error("a1"));
    status.set("b", error("b1"));
    status.set("a", error("a2"));
    expect(status.current).toEqual(error("a2"));
    status.set("a", null);
    status.set("a", error("a3"));
    expect(status.current).toEqual(error("b1"));
    expect([...status.operations.keys()]).toEqual(["discovery", "b", "a"]);
  });

  it("shows the first entry of any kind when nothing is busy or failed", () => {
    const status = new StatusAggregator();
    status.set("discovery", { kind: "empty", message: "No supported displays found." });
    status.set("other", READY);
    expect(status.current.kind).toBe("empty");
  });

  it("shows 'No supported displays found.' when nothing is left", () => {
    const status = new StatusAggregator();
    status.set("discovery", null);
    expect(status.current).toEqual({ kind: "empty", message: "No supported displays found." });
  });

  it("calls back on every set, also when removing a key that is not there", () => {
    const changed = vi.fn();
    const status = new StatusAggregator(changed);
    status.set("missing", null);
    status.set("missing");
    expect(changed).toHaveBeenCalledTimes(2);
    expect(changed).toHaveBeenLastCalledWith(busy("Finding displays…"));
  });
});
