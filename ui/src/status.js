// The module both pages share: page components, the reporting glue and the road to the
// program. Each window loads its own copy, so nothing here is shared between the pages.
import "./status.css";
import { invoke } from "./framework/index.js";
import { createMonitorListController } from "./shared/monitor-list.js";
import { captureFailure, traced } from "./shared/telemetry.js";

export { invoke, listen } from "./framework/index.js";
export { StatusAggregator } from "./shared/status-aggregator.js";
export { createMonitorListController } from "./shared/monitor-list.js";
export { installIcons } from "./shared/icons.js";
export { UpdateBannerState } from "./shared/update-banner.js";
export {
  copyrightText,
  minimizeWindow,
  chooseToggle,
  applySwitch,
  whileDisabled,
} from "./shared/helpers.js";
export {
  fallbackTelemetryConfig,
  filterBreadcrumb,
  scrubEvent,
  initTelemetry,
  setTelemetryEnabled,
  captureFailure,
  traced,
  startTelemetry,
} from "./shared/telemetry.js";

// The monitor list of either page, over the page's own elements, the program and the reporting.
export function createPageMonitorList(status) {
  const byId = (id) => document.getElementById(id);
  return createMonitorListController({
    container: byId("monitors"),
    count: byId("monitor-count"),
    empty: byId("monitor-empty"),
    refreshButton: byId("refresh"),
    status,
    request: (command) =>
      command === "refresh_monitors"
        ? traced("ui.monitor.refresh", () => invoke(command))
        : invoke(command),
    write: (monitorId, value) => invoke("set_brightness", { monitorId, value }),
    reportRefreshError: () =>
      captureFailure("ui.monitor.refresh", new Error("Monitor refresh failed")),
  });
}
