import {
  browserTracingIntegration,
  captureEvent,
  getRootSpan,
  init,
  makeFetchTransport,
  startSpan,
} from "@sentry/browser";
import { invoke } from "../framework/index.js";

export const fallbackTelemetryConfig = Object.freeze({
  dsn: null,
  enabled: false,
  release: "brivon@unknown",
  tracesSampleRate: 0.1,
});

const KEPT_TAGS = ["runtime", "operation", "result"];
const SPAN_STATUS_OK = 1;
const SPAN_STATUS_ERROR = 2;

export function filterBreadcrumb(breadcrumb) {
  const category = breadcrumb?.category ?? "";
  if (category.startsWith("ui.") || category === "console" || category === "navigation") {
    return null;
  }
  return { category };
}

// The service needs a transaction's trace context to place it in its trace; nothing else of the
// context goes with it (its data carries the span's attributes: page URL, device details).
const TRACE_CONTEXT_KEYS = ["trace_id", "span_id", "parent_span_id", "op", "status", "origin"];

function traceContextOf(event) {
  const trace = event.type === "transaction" ? event.contexts?.trace : undefined;
  if (trace == null) return undefined;
  const kept = {};
  for (const key of TRACE_CONTEXT_KEYS) {
    if (Object.hasOwn(trace, key)) kept[key] = trace[key];
  }
  return kept;
}

export function scrubEvent(event) {
  const trace = traceContextOf(event);
  delete event.user;
  delete event.request;
  delete event.contexts;
  if (trace) event.contexts = { trace };
  delete event.extra;
  delete event.breadcrumbs;
  const tags = {};
  for (const key of KEPT_TAGS) {
    if (event.tags && Object.hasOwn(event.tags, key)) tags[key] = event.tags[key];
  }
  event.tags = tags;
  return event;
}

export function buildTelemetryOptions(config) {
  const options = {
    release: config.release,
    sampleRate: 1,
    tracesSampleRate: config.tracesSampleRate,
    // No default personal data: the client infers no IP address (sessions, events, traces)
    // and collects no cookies, request headers (the user agent among them) or query strings.
    dataCollection: { userInfo: false, cookies: false, httpHeaders: false, urlQueryParams: false },
    beforeBreadcrumb: filterBreadcrumb,
  };
  if (config.dsn != null) options.dsn = config.dsn;
  return options;
}

// Only what the pages use, so that the bundle keeps no more of the client than that.
const defaultSdk = { init, browserTracingIntegration, captureEvent, startSpan, getRootSpan };

const carriesSession = (envelope) =>
  envelope[1].some(([header]) => header.type === "session" || header.type === "sessions");

// The page's crash-report client. The preference is read at the last moment, through
// `reportingPeriod`: the number of the stretch of time with reports on that is current, or null
// while they are off. What the client sends outside the two before-send hooks:
// - session updates: passed by the transport below, without personal data (no IP address is
//   inferred and no user agent collected, see buildTelemetryOptions);
// - counts of dropped items: not made at all, since they would count what the hooks dropped
//   while reports were off and send it once they are on;
// - single spans: the browser tracing integration measures each interaction (INP) as a span of
//   its own, with the page's user agent, locale, URL and the control's selector (which holds a
//   monitor's name): switched off;
// - profiles, replays, feedback, logs and metrics come only from integrations and options the
//   pages do not use; attachments go only with an event, after its hook.
// Anything begun while reports were off never leaves, also when they are on by the time it is
// sent: a trace, its measurements and the page's session leave only when reports have been on
// for their whole life.
export class TelemetryClient {
  constructor({ sdk = defaultSdk, makeTransport = makeFetchTransport } = {}) {
    this.sdk = sdk;
    this.makeTransport = makeTransport;
    this.reportingPeriod = () => null;
  }

  initialize(options) {
    const period = () => this.reportingPeriod();
    const isEnabled = () => period() !== null;
    const makeTransport = this.makeTransport;
    const { getRootSpan } = this.sdk;
    // The session starts as the client is set up, the page-load trace right after.
    const sessionPeriod = period();
    // The period each trace began in, by the id of its root span; only traces that were sampled,
    // the others never become transactions.
    const tracePeriods = new Map();
    const beganInThisPeriod = (event) => {
      const spanId = event.contexts?.trace?.span_id;
      const began = tracePeriods.get(spanId);
      tracePeriods.delete(spanId);
      return isEnabled() && began === period();
    };
    this.sdk.init({
      ...options,
      // Traces leave as transactions, through the transaction hook below; streamed as spans
      // they would pass no hook of ours at all.
      traceLifecycle: "static",
      sendClientReports: false,
      integrations: [
        {
          name: "ReportingPeriods",
          setup(client) {
            client.on("spanStart", (span) => {
              if (span.isRecording() && getRootSpan(span) === span) {
                tracePeriods.set(span.spanContext().spanId, period());
              }
            });
          },
        },
        this.sdk.browserTracingIntegration({ enableInp: false }),
      ],
      beforeSend: (event) => (isEnabled() ? scrubEvent(event) : null),
      beforeSendTransaction: (event) => (beganInThisPeriod(event) ? scrubEvent(event) : null),
      transport: (transportOptions) => {
        const inner = makeTransport(transportOptions);
        const mayLeave = (envelope) =>
          isEnabled() && (sessionPeriod === period() || !carriesSession(envelope));
        return {
          send: (envelope) => (mayLeave(envelope) ? inner.send(envelope) : Promise.resolve({})),
          flush: (timeout) => inner.flush(timeout),
        };
      },
    });
  }

  capture(event) {
    this.sdk.captureEvent(event);
  }

  startSpan(options, callback) {
    return this.sdk.startSpan(options, callback);
  }
}

// The reporting state of one page. Pages use the module's own instance below; tests build
// their own over a client whose transport they can watch.
export function createTelemetryGlue(telemetryClient = new TelemetryClient()) {
  let telemetryEnabled = false;
  let telemetryStarted = false;
  // How often reports were switched on: each time starts a new period.
  let periods = 0;
  telemetryClient.reportingPeriod = () => (telemetryEnabled ? periods : null);

  function follow(enabled) {
    const on = enabled === true;
    if (on && !telemetryEnabled) periods += 1;
    telemetryEnabled = on;
  }

  function initTelemetry(config) {
    follow(config.enabled);
    if (!telemetryStarted) {
      telemetryStarted = true;
      telemetryClient.initialize(buildTelemetryOptions(config));
    }
  }

  function setTelemetryEnabled(enabled) {
    follow(enabled);
  }

  function captureFailure(operation, error) {
    if (!telemetryEnabled) return;
    telemetryClient.capture({
      message: error instanceof Error ? error.message : "Unexpected UI operation failure",
      tags: { runtime: "frontend", operation, result: "error" },
    });
  }

  async function traced(operation, action) {
    if (!telemetryEnabled) return action();
    return telemetryClient.startSpan(
      { name: operation, op: operation, attributes: { runtime: "frontend" } },
      async (span) => {
        try {
          const result = await action();
          span.setStatus({ code: SPAN_STATUS_OK });
          return result;
        } catch (error) {
          span.setStatus({ code: SPAN_STATUS_ERROR, message: "internal_error" });
          throw error;
        }
      },
    );
  }

  // The first step of both pages' start: the back end's configuration, or the fallback that
  // sends nothing when the back end cannot give one.
  async function startTelemetry(request = invoke) {
    let config;
    try {
      config = await request("get_telemetry_config");
    } catch (error) {
      console.warn("Could not initialize telemetry", error);
      config = fallbackTelemetryConfig;
    }
    initTelemetry(config);
  }

  return {
    initTelemetry,
    setTelemetryEnabled,
    captureFailure,
    traced,
    startTelemetry,
    isTelemetryEnabled: () => telemetryEnabled,
  };
}

const pageTelemetry = createTelemetryGlue();
export const {
  initTelemetry,
  setTelemetryEnabled,
  captureFailure,
  traced,
  startTelemetry,
} = pageTelemetry;
