// Reports switched on later send nothing of what the page captured while they were off: not the
// page-load trace begun then, not a trace that was open while they were off for a moment, and no
// count of what was dropped meanwhile. A file of its own, so that the page load starts here.
import * as Sentry from "@sentry/browser";
import { afterAll, describe, expect, it } from "vitest";
import { envelopeItems } from "../envelopes.js";
import { deferred } from "./dom.js";
import { recordingGlue } from "./recording-glue.js";

const DSN = "https://publickey@reports.example.invalid/42";

function hidePage() {
  Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
  Object.defineProperty(document, "hidden", { value: true, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("reports switched on after the page started with them off", () => {
  afterAll(async () => {
    await Sentry.close(0);
  });

  it("send only what was begun and ended while they were on", async () => {
    const { glue, sent } = recordingGlue();
    glue.initTelemetry({ dsn: DSN, enabled: false, release: "brivon@0.2.1", tracesSampleRate: 1 });
    Sentry.captureException(new Error("uncaught while reports were off"));
    glue.setTelemetryEnabled(true);
    // Ends the page-load trace, begun while reports were off, and flushes the counts of drops.
    hidePage();
    await Sentry.flush(2000);
    expect(envelopeItems(sent).map((item) => item.type)).toEqual([]);

    // A trace open while reports went off and on again measured the time in between.
    const action = deferred();
    const open = glue.traced("tray.popup.open", () => action.promise);
    glue.setTelemetryEnabled(false);
    glue.setTelemetryEnabled(true);
    action.resolve(null);
    await open;
    await glue.traced("ui.monitor.refresh", async () => null);
    await Sentry.flush(2000);

    const items = envelopeItems(sent);
    expect(items.map((item) => item.type)).toEqual(["transaction"]);
    expect(items[0].payload.contexts.trace.op).toBe("ui.monitor.refresh");
    expect(sent.join("\n")).not.toContain("uncaught while reports were off");
  });
});
