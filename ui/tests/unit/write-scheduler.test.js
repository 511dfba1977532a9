import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BrightnessWriteScheduler } from "../../src/shared/write-scheduler.js";

// A write function whose calls stay in flight until the test settles them.
function controlledWrite() {
  const calls = [];
  const write = vi.fn(
    (monitorId, value) =>
      new Promise((resolve, reject) => calls.push({ monitorId, value, resolve, reject })),
  );
  return { write, calls };
}

describe("BrightnessWriteScheduler", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("writes only the last of a burst of inputs, 90 ms after the last one", async () => {
    const { write, calls } = controlledWrite();
    const scheduler = new BrightnessWriteScheduler(write);
    for (let value = 0; value <= 20; value += 1) {
      scheduler.schedule("ddc:a", value);
      await vi.advanceTimersByTimeAsync(50);
    }
    // 1 s of input 50 ms apart: the last input was 50 ms ago.
    expect(write).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(39);
    expect(write).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(write).toHaveBeenCalledTimes(1);
    expect(calls[0]).toMatchObject({ monitorId: "ddc:a", value: 20 });
  });

  it("holds values that arrive during a write and writes only the latest right after it", async () => {
    const { write, calls } = controlledWrite();
    const scheduler = new BrightnessWriteScheduler(write);
    scheduler.schedule("ddc:a", 10);
    await vi.advanceTimersByTimeAsync(90);
    expect(calls).toHaveLength(1);

    scheduler.schedule("ddc:a", 20);
    await vi.advanceTimersByTimeAsync(90);
    scheduler.schedule("ddc:a", 30);
    await vi.advanceTimersByTimeAsync(90);
    expect(calls).toHaveLength(1);

    calls[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(2);
    expect(calls[1].value).toBe(30);
    calls[1].resolve();
    await vi.advanceTimersByTimeAsync(1000);
    expect(write).toHaveBeenCalledTimes(2);
  });

  it("runs writes of different monitors side by side", async () => {
    const { write, calls } = controlledWrite();
    const scheduler = new BrightnessWriteScheduler(write);
    scheduler.schedule("ddc:a", 1);
    scheduler.schedule("wmi:b", 2);
    await vi.advanceTimersByTimeAsync(90);
    expect(calls.map((call) => call.monitorId)).toEqual(["ddc:a", "wmi:b"]);
    expect([...scheduler.active]).toEqual(["ddc:a", "wmi:b"]);
  });

  it("reports a failed write and still writes the value that waited for it", async () => {
    const { write, calls } = controlledWrite();
    const reportError = vi.fn();
    const scheduler = new BrightnessWriteScheduler(write, reportError);
    scheduler.schedule("ddc:a", 1);
    await vi.advanceTimersByTimeAsync(90);
    scheduler.schedule("ddc:a", 2);
    await vi.advanceTimersByTimeAsync(90);
    calls[0].reject("monitor not found: ddc:a");
    await vi.advanceTimersByTimeAsync(0);
    expect(reportError).toHaveBeenCalledWith("ddc:a", "monitor not found: ddc:a");
    expect(calls[1].value).toBe(2);
    expect(scheduler.active.has("ddc:a")).toBe(true);
  });

  it("retain drops the timers and waiting values of monitors that are gone", async () => {
    const { write, calls } = controlledWrite();
    const scheduler = new BrightnessWriteScheduler(write);
    scheduler.schedule("ddc:a", 1);
    await vi.advanceTimersByTimeAsync(90);
    scheduler.schedule("ddc:a", 2);
    await vi.advanceTimersByTimeAsync(90); // waits in pending
    scheduler.schedule("ddc:a", 3); // timer running
    scheduler.schedule("wmi:b", 4);
    scheduler.retain(new Set(["wmi:b"]));
    calls[0].resolve();
    await vi.advanceTimersByTimeAsync(500);
    expect(calls.map((call) => [call.monitorId, call.value])).toEqual([
      ["ddc:a", 1],
      ["wmi:b", 4],
    ]);
  });
});
