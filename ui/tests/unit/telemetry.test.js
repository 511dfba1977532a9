import * as Sentry from "@sentry/browser";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  buildTelemetryOptions,
  createTelemetryGlue,
  fallbackTelemetryConfig,
  filterBreadcrumb,
  scrubEvent,
  TelemetryClient,
} from "../../src/shared/telemetry.js";
import { recordingGlue } from "./recording-glue.js";

const CONFIG = { dsn: null, enabled: true, release: "brivon@0.2.1", tracesSampleRate: 0.1 };

// A client that records instead of reporting.
function fakeClient() {
  const spans = [];
  return {
    spans,
    initialize: vi.fn(),
    capture: vi.fn(),
    startSpan: vi.fn(async (options, callback) => {
      const span = { options, setStatus: vi.fn() };
      spans.push(span);
      return callback(span);
    }),
  };
}

describe("reporting glue", () => {
  it("sets the client up once; later configurations only change the flag", () => {
    const client = fakeClient();
    const glue = createTelemetryGlue(client);
    glue.initTelemetry(CONFIG);
    glue.initTelemetry({ ...CONFIG, enabled: false, dsn: "https://k@example.invalid/2" });
    expect(client.initialize).toHaveBeenCalledTimes(1);
    expect(client.initialize.mock.calls[0][0]).toMatchObject({
      release: "brivon@0.2.1",
      sampleRate: 1,
      tracesSampleRate: 0.1,
    });
    expect(glue.isTelemetryEnabled()).toBe(false);
  });

  it("passes the DSN only when there is one", () => {
    expect(buildTelemetryOptions(CONFIG)).not.toHaveProperty("dsn");
    expect(buildTelemetryOptions({ ...CONFIG, dsn: "https://k@h/1" }).dsn).toBe("https://k@h/1");
  });

  it("falls back to a configuration without DSN when the back end cannot answer", async () => {
    const client = fakeClient();
    const glue = createTelemetryGlue(client);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await glue.startTelemetry(async () => {
      throw "no telemetry state";
    });
    expect(warn).toHaveBeenCalledWith("Could not initialize telemetry", "no telemetry state");
    const options = client.initialize.mock.calls[0][0];
    expect(options).not.toHaveProperty("dsn");
    expect(options.release).toBe("brivon@unknown");
    expect(glue.isTelemetryEnabled()).toBe(false);
    expect(fallbackTelemetryConfig).toEqual({
      dsn: null,
      enabled: false,
      release: "brivon@unknown",
      tracesSampleRate: 0.1,
    });
  });

  it("traced runs the action plain while reports are off", async () => {
    const client = fakeClient();
    const glue = createTelemetryGlue(client);
    await expect(glue.traced("ui.monitor.refresh", async () => 7)).resolves.toBe(7);
    glue.initTelemetry({ ...CONFIG, enabled: false });
    await expect(glue.traced("ui.monitor.refresh", async () => 8)).resolves.toBe(8);
    expect(client.startSpan).not.toHaveBeenCalled();
  });

  it("traced marks the span ok or error and hands the outcome on unchanged", async () => {
    const client = fakeClient();
    const glue = createTelemetryGlue(client);
    glue.initTelemetry(CONFIG);
    await expect(glue.traced("tray.popup.open", async () => "listed")).resolves.toBe("listed");
    const failure = new Error("listing failed");
    await expect(glue.traced("tray.popup.open", async () => Promise.reject(failure))).rejects.toBe(failure);
    expect(client.spans[0].options).toEqual({
      name: "tray.popup.open",
      op: "tray.popup.open",
      attributes: { runtime: "frontend" },
    });
    expect(client.spans[0].setStatus).toHaveBeenCalledWith({ code: 1 });
    expect(client.spans[1].setStatus.mock.calls[0][0].code).toBe(2);
  });

  it("captureFailure follows the flag and names non-errors generically", () => {
    const client = fakeClient();
    const glue = createTelemetryGlue(client);
    glue.captureFailure("ui.monitor.refresh", new Error("Monitor refresh failed"));
    glue.initTelemetry(CONFIG);
    glue.captureFailure("ui.monitor.refresh", new Error("Monitor refresh failed"));
    glue.captureFailure("tray.popup.open", "a string");
    glue.setTelemetryEnabled(false);
    glue.captureFailure("ui.monitor.refresh", new Error("Monitor refresh failed"));
    expect(client.capture.mock.calls.map(([event]) => event)).toEqual([
      {
        message: "Monitor refresh failed",
        tags: { runtime: "frontend", operation: "ui.monitor.refresh", result: "error" },
      },
      {
        message: "Unexpected UI operation failure",
        tags: { runtime: "frontend", operation: "tray.popup.open", result: "error" },
      },
    ]);
  });
});

describe("scrubEvent and filterBreadcrumb", () => {
  it("strips everything personal and keeps only the three tags", () => {
    const event = {
      message: "Monitor refresh failed",
      user: { id: "u", ip_address: "1.2.3.4" },
      request: { url: "brivon://localhost/index.html" },
      contexts: { browser: {} },
      extra: { detail: 1 },
      breadcrumbs: [{ category: "fetch" }],
      tags: { runtime: "frontend", operation: "x", result: "error", url: "secret" },
    };
    expect(scrubEvent(event)).toBe(event);
    expect(event).toEqual({
      message: "Monitor refresh failed",
      tags: { runtime: "frontend", operation: "x", result: "error" },
    });
    expect(scrubEvent({ message: "m" }).tags).toEqual({});
  });

  it("keeps a transaction's trace context, and only its ids, op, status and origin", () => {
    const trace = {
      trace_id: "0123456789abcdef0123456789abcdef",
      span_id: "0123456789abcdef",
      parent_span_id: "fedcba9876543210",
      op: "pageload",
      status: "ok",
      origin: "auto.pageload.browser",
    };
    const contexts = () => ({
      trace: { ...trace, data: { "url.full": "http://brivon.localhost/", hardwareConcurrency: "8" } },
      culture: { locale: "de-DE", timezone: "Europe/Berlin" },
    });
    const transaction = scrubEvent({ type: "transaction", contexts: contexts(), user: { id: "u" } });
    expect(transaction).toEqual({ type: "transaction", contexts: { trace }, tags: {} });
    // An error event keeps no context at all, and a transaction without one gets none.
    expect(scrubEvent({ message: "m", contexts: contexts() })).not.toHaveProperty("contexts");
    expect(scrubEvent({ type: "transaction" })).not.toHaveProperty("contexts");
  });

  it.each([
    [{ category: "ui.click", message: "button#refresh" }, null],
    [{ category: "ui.input" }, null],
    [{ category: "console", message: "warn" }, null],
    [{ category: "navigation", data: { from: "/", to: "/x" } }, null],
    [{ category: "fetch", data: { url: "https://x" }, level: "info", timestamp: 1 }, { category: "fetch" }],
    [{ message: "no category" }, { category: "" }],
  ])("%o becomes %o", (breadcrumb, expected) => {
    expect(filterBreadcrumb(breadcrumb)).toEqual(expected);
  });
});

// The real browser client over a transport that records what would leave the page.
describe("what leaves the page", () => {
  afterEach(async () => {
    await Sentry.close(0);
  });

  async function loadCaptureAndHide(glue) {
    Sentry.captureException(new Error("uncaught in the page"));
    glue.captureFailure("ui.monitor.refresh", new Error("Monitor refresh failed"));
    await glue.traced("ui.monitor.refresh", async () => null);
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    await Sentry.flush(2000);
  }

  const DSN = "https://publickey@reports.example.invalid/42";

  it("sends nothing at all while reports are off: no event, session or client report", async () => {
    const { glue, sent } = recordingGlue();
    glue.initTelemetry({ dsn: DSN, enabled: false, release: "brivon@0.2.1", tracesSampleRate: 1 });
    await loadCaptureAndHide(glue);
    expect(sent).toEqual([]);
  });

  it("sends the page's session and its reports while reports are on", async () => {
    const { glue, sent } = recordingGlue();
    glue.initTelemetry({ dsn: DSN, enabled: true, release: "brivon@0.2.1", tracesSampleRate: 1 });
    await loadCaptureAndHide(glue);
    const all = sent.join("\n");
    expect(all).toContain('"type":"session"');
    expect(all).toContain("Monitor refresh failed");
    expect(all).not.toContain("brivon://localhost");
  });
});

describe("the client's hooks and transport", () => {
  // An SDK stand-in that keeps the options the client was set up with, and sets up the client's
  // own integration over a client stand-in whose span starts the test makes.
  function setUp(enabled) {
    const sdk = {
      init: vi.fn(),
      browserTracingIntegration: vi.fn(() => ({ name: "BrowserTracing" })),
      captureEvent: vi.fn(),
      startSpan: vi.fn(),
      getRootSpan: (span) => span,
    };
    const inner = { send: vi.fn(async () => ({ statusCode: 200 })), flush: vi.fn(async () => true) };
    const glue = createTelemetryGlue(new TelemetryClient({ sdk, makeTransport: () => inner }));
    glue.initTelemetry({ ...CONFIG, dsn: "https://k@h/1", enabled });
    const options = sdk.init.mock.calls[0][0];
    const spanStarts = [];
    for (const integration of options.integrations) {
      integration.setup?.({ on: (hook, callback) => hook === "spanStart" && spanStarts.push(callback) });
    }
    // A trace begun now: the transaction that its root span becomes.
    const beginTrace = (spanId, recording = true) => {
      const span = { isRecording: () => recording, spanContext: () => ({ spanId }) };
      for (const callback of spanStarts) callback(span);
      return { type: "transaction", contexts: { trace: { span_id: spanId } }, tags: { operation: "o", other: "x" } };
    };
    return { sdk, glue, options, inner, beginTrace, transport: options.transport({}) };
  }

  const session = [{}, [[{ type: "session" }, { sid: "s" }]]];
  const event = [{}, [[{ type: "event" }, { message: "m" }]]];

  it("adds browser tracing without interaction measurement, and no counts of dropped items", () => {
    const { sdk, options } = setUp(true);
    expect(sdk.browserTracingIntegration).toHaveBeenCalledWith({ enableInp: false });
    expect(options.integrations.map((integration) => integration.name)).toContain("BrowserTracing");
    expect(options.sendClientReports).toBe(false);
    expect(options.beforeBreadcrumb).toBe(filterBreadcrumb);
    expect(options.dsn).toBe("https://k@h/1");
  });

  it("reads the preference when an item is handed over, not when it was made", async () => {
    const { glue, options, inner, transport } = setUp(true);
    const errorEvent = () => ({ message: "m", user: { id: "u" }, tags: { operation: "o", other: "x" } });
    expect(options.beforeSend(errorEvent())).toEqual({ message: "m", tags: { operation: "o" } });
    await transport.send(session);
    expect(inner.send).toHaveBeenCalledTimes(1);

    glue.setTelemetryEnabled(false);
    expect(options.beforeSend(errorEvent())).toBeNull();
    await expect(transport.send(session)).resolves.toEqual({});
    expect(inner.send).toHaveBeenCalledTimes(1);
    await transport.flush(10);
    expect(inner.flush).toHaveBeenCalledWith(10);
  });

  it("sends a trace only when reports were on for its whole life", () => {
    const { glue, options, beginTrace } = setUp(true);
    expect(options.beforeSendTransaction(beginTrace("a"))).toEqual({
      type: "transaction",
      contexts: { trace: { span_id: "a" } },
      tags: { operation: "o" },
    });
    const acrossAnOffMoment = beginTrace("b");
    glue.setTelemetryEnabled(false);
    const whileOff = beginTrace("c");
    glue.setTelemetryEnabled(true);
    const afterwards = beginTrace("d");
    expect(options.beforeSendTransaction(acrossAnOffMoment)).toBeNull();
    expect(options.beforeSendTransaction(whileOff)).toBeNull();
    expect(options.beforeSendTransaction(afterwards)).toMatchObject({ contexts: { trace: { span_id: "d" } } });
    // A trace whose beginning the client never saw, or one that was sampled away, does not leave.
    expect(options.beforeSendTransaction({ type: "transaction", contexts: { trace: { span_id: "e" } } })).toBeNull();
    expect(options.beforeSendTransaction(beginTrace("f", false))).toBeNull();
  });

  it("sends the page's session only while reports have been on since the page started", async () => {
    const started = setUp(true);
    await started.transport.send(session);
    started.glue.setTelemetryEnabled(false);
    started.glue.setTelemetryEnabled(true);
    await started.transport.send(session);
    await started.transport.send(event);
    expect(started.inner.send.mock.calls.map(([envelope]) => envelope)).toEqual([session, event]);

    const switchedOn = setUp(false);
    switchedOn.glue.setTelemetryEnabled(true);
    await switchedOn.transport.send(session);
    await switchedOn.transport.send(event);
    expect(switchedOn.inner.send.mock.calls.map(([envelope]) => envelope)).toEqual([event]);
  });
});
