// The module both pages share: page components, the reporting glue and the road to the
// program. Each window loads its own copy, so nothing here is shared between the pages.
import "./status.css";

export { invoke, listen } from "./framework/index.js";
export { StatusAggregator } from "./shared/status-aggregator.js";
export { createMonitorListController } from "./shared/monitor-list.js";
export { installIcons } from "./shared/icons.js";
export { UpdateBannerState } from "./shared/update-banner.js";
export { copyrightText, minimizeWindow, chooseToggle, applySwitch } from "./shared/helpers.js";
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
