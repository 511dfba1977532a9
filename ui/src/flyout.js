import {
  captureFailure,
  createPageMonitorList,
  installIcons,
  listen,
  setTelemetryEnabled,
  startTelemetry,
  StatusAggregator,
  traced,
} from "./status.js";

const byId = (id) => document.getElementById(id);

installIcons();

const statusLine = byId("status");
const status = new StatusAggregator((entry) => {
  statusLine.textContent = entry.message;
  statusLine.dataset.kind = entry.kind;
});

const monitorList = createPageMonitorList(status);

async function startFlyoutPage() {
  await startTelemetry();
  await listen("brivon://telemetry-changed", (enabled) => setTelemetryEnabled(enabled));
  await listen("brivon://shown", () => {
    traced("tray.popup.open", () => monitorList.refresh("list_monitors")).catch(() => {
      captureFailure("tray.popup.open", new Error("Tray popup refresh failed"));
    });
  });
  await monitorList.refresh("list_monitors");
}

// A failed listener registration stops here, unhandled, so the reporting client sees it.
void startFlyoutPage();

