// The page's telemetry glue over the real browser client, with a transport that records each
// envelope body that would leave the page instead of sending it.
import * as Sentry from "@sentry/browser";
import { createTelemetryGlue, TelemetryClient } from "../../src/shared/telemetry.js";

export function recordingGlue() {
  const sent = [];
  const makeTransport = (options) =>
    Sentry.createTransport(options, (request) => {
      sent.push(String(request.body));
      return Promise.resolve({ statusCode: 200 });
    });
  const glue = createTelemetryGlue(new TelemetryClient({ makeTransport }));
  return { glue, sent };
}
