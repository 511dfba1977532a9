import { errorText } from "./helpers.js";

export const WRITE_DEBOUNCE_MS = 90;

// Turns a stream of slider values into brightness writes: each monitor waits 90 ms after its
// last input, never has two writes in flight, and a value that arrives during a write is
// written as soon as that write settles (only the newest one survives the wait).
export class BrightnessWriteScheduler {
  constructor(write, reportError) {
    this.write = write;
    this.reportError = typeof reportError === "function" ? reportError : () => {};
    this.timers = new Map();
    this.active = new Set();
    this.pending = new Map();
  }

  schedule(monitorId, value) {
    clearTimeout(this.timers.get(monitorId));
    const timer = setTimeout(() => {
      this.timers.delete(monitorId);
      void this.enqueue(monitorId, value);
    }, WRITE_DEBOUNCE_MS);
    this.timers.set(monitorId, timer);
  }

  async enqueue(monitorId, value) {
    if (this.active.has(monitorId)) {
      this.pending.set(monitorId, value);
      return;
    }
    await this.runWrite(monitorId, value);
  }

  async runWrite(monitorId, value) {
    this.active.add(monitorId);
    try {
      await this.write(monitorId, value);
    } catch (error) {
      this.reportError(monitorId, errorText(error));
    } finally {
      this.active.delete(monitorId);
      if (this.pending.has(monitorId)) {
        const next = this.pending.get(monitorId);
        this.pending.delete(monitorId);
        void this.enqueue(monitorId, next);
      }
    }
  }

  // Whether the monitor has input that is not written yet: a timer running, a value waiting or
  // a write in flight.
  busy(monitorId) {
    return this.timers.has(monitorId) || this.pending.has(monitorId) || this.active.has(monitorId);
  }

  // Forgets everything that waits for monitors that are gone; writes in flight finish.
  retain(monitorIds) {
    for (const [monitorId, timer] of this.timers) {
      if (!monitorIds.has(monitorId)) {
        clearTimeout(timer);
        this.timers.delete(monitorId);
      }
    }
    for (const monitorId of [...this.pending.keys()]) {
      if (!monitorIds.has(monitorId)) this.pending.delete(monitorId);
    }
  }
}
