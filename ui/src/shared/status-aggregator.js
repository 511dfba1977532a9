import { FINDING_DISPLAYS, NO_DISPLAYS } from "./helpers.js";

const NOTHING_TO_SHOW = Object.freeze({ kind: "empty", message: NO_DISPLAYS });

// Collects the state of every operation of a page, keyed by operation, and picks the one line
// the status bar shows: the first error, else the first busy operation, else the first entry.
export class StatusAggregator {
  constructor(changed) {
    this.changed = typeof changed === "function" ? changed : () => {};
    // Insertion order matters: Map keeps a replaced key in place and appends a re-added one.
    this.operations = new Map([["discovery", { kind: "busy", message: FINDING_DISPLAYS }]]);
  }

  set(key, entry) {
    if (entry == null) {
      this.operations.delete(key);
    } else {
      this.operations.set(key, entry);
    }
    this.changed(this.current);
  }

  get current() {
    let busy = null;
    let first = null;
    for (const entry of this.operations.values()) {
      if (entry.kind === "error") return entry;
      if (busy === null && entry.kind === "busy") busy = entry;
      if (first === null) first = entry;
    }
    return busy ?? first ?? NOTHING_TO_SHOW;
  }
}
