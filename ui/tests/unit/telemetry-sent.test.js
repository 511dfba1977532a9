// What the page's reporting client sends, read from the envelopes as they are serialized for
// the service. A file of its own: the client opens the page's session once per module
// environment, so this one page load starts with a fresh client state.
import * as Sentry from "@sentry/browser";
import { afterAll, describe, expect, it } from "vitest";
import { envelopeItems } from "../envelopes.js";
import { recordingGlue } from "./recording-glue.js";

const DSN = "https://publickey@reports.example.invalid/42";

function hidePage() {
  Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
  Object.defineProperty(document, "hidden", { value: true, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

// What the person's browser and machine would give away, in any item or envelope header.
const PERSONAL = [
  "ip_address",
  '"infer_ip":"auto"',
  "user_agent",
  "User-Agent",
  navigator.userAgent,
  "culture",
  "timezone",
  "hardwareConcurrency",
  "processor_count",
  "deviceMemory",
];

describe("what a page sends while reports are on", () => {
  afterAll(async () => {
    await Sentry.close(0);
  });

  it("carries no personal data, and every trace is a transaction with its trace context", async () => {
    const { glue, sent } = recordingGlue();
    glue.initTelemetry({ dsn: DSN, enabled: true, release: "brivon@0.2.1", tracesSampleRate: 1 });

    Sentry.captureException(new Error("uncaught in the page"));
    glue.captureFailure("ui.monitor.refresh", new Error("Monitor refresh failed"));
    await glue.traced("ui.monitor.refresh", async () => null);
    // Hiding the page sends the session and ends the page-load trace; the operation after it
    // is a trace of its own.
    hidePage();
    await expect(glue.traced("tray.popup.open", async () => Promise.reject(new Error("x")))).rejects.toThrow();
    await Sentry.flush(2000);

    const all = sent.join("\n");
    for (const fragment of PERSONAL) expect(all).not.toContain(fragment);

    const items = envelopeItems(sent);
    const types = items.map((item) => item.type);
    expect(types).toEqual(expect.arrayContaining(["session", "event", "transaction"]));
    expect(types).not.toContain("span");
    expect(items.filter((item) => item.type === "event")).toHaveLength(2);

    const traces = items.filter((item) => item.type === "transaction").map((item) => item.payload);
    expect(traces.map((trace) => trace.contexts.trace.op).sort()).toEqual(["pageload", "tray.popup.open"]);
    for (const trace of traces) {
      expect(Object.keys(trace.contexts)).toEqual(["trace"]);
      expect(trace.contexts.trace).toMatchObject({
        trace_id: expect.stringMatching(/^[0-9a-f]{32}$/),
        span_id: expect.stringMatching(/^[0-9a-f]{16}$/),
        origin: expect.any(String),
      });
      for (const key of ["user", "request", "extra", "breadcrumbs"]) expect(trace).not.toHaveProperty(key);
    }
    const [pageLoad] = traces.filter((trace) => trace.contexts.trace.op === "pageload");
    const child = pageLoad.spans.find((span) => span.op === "ui.monitor.refresh");
    expect(child).toMatchObject({ status: "ok", parent_span_id: pageLoad.contexts.trace.span_id });
    const [popup] = traces.filter((trace) => trace.contexts.trace.op === "tray.popup.open");
    expect(popup.contexts.trace.status).toBe("internal_error");
    expect(popup.tags).toEqual({});
  });
});
