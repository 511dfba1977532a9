import { createMonitorCard } from "./monitor-card.js";
import { BrightnessWriteScheduler } from "./write-scheduler.js";
import { displayCountLabel, errorText, FINDING_DISPLAYS, NO_DISPLAYS } from "./helpers.js";

const ADJUSTING = Object.freeze({ kind: "busy", message: "Adjusting brightness\u2026" });
const WRITE_FAILED = Object.freeze({
  kind: "error",
  message: "Could not adjust brightness. Try the slider again.",
});

const writeKey = (monitorId) => `write:${monitorId}`;

// Owns the monitor cards of a page: lists the monitors (one listing at a time) and turns slider
// input into debounced writes whose late outcomes are ignored once a newer input exists.
export function createMonitorListController({
  container,
  count,
  empty,
  refreshButton,
  status,
  request,
  write,
  reportRefreshError,
}) {
  let refreshing = false;
  const errorLines = new Map();
  const failedWrites = new Set();
  const inputGenerations = new Map();
  let lastGeneration = 0;

  const scheduler = new BrightnessWriteScheduler(async (monitorId, value) => {
    const generation = inputGenerations.get(monitorId);
    status.set(writeKey(monitorId), ADJUSTING);
    let failure = null;
    let failed = false;
    try {
      await write(monitorId, value);
    } catch (error) {
      failed = true;
      failure = error;
    }
    if (inputGenerations.get(monitorId) !== generation) return;
    if (!failed) {
      failedWrites.delete(monitorId);
      status.set(writeKey(monitorId), null);
      return;
    }
    const line = errorLines.get(monitorId);
    if (!line) return;
    line.textContent = errorText(failure);
    failedWrites.add(monitorId);
    status.set(writeKey(monitorId), WRITE_FAILED);
  });

  const onInput = (monitorId, value) => {
    lastGeneration += 1;
    inputGenerations.set(monitorId, lastGeneration);
    status.set(writeKey(monitorId), ADJUSTING);
    scheduler.schedule(monitorId, value);
  };

  const showList = (monitors) => {
    const ids = new Set(monitors.map((monitor) => monitor.id));
    scheduler.retain(ids);
    for (const monitorId of [...inputGenerations.keys()]) {
      if (!ids.has(monitorId)) {
        status.set(writeKey(monitorId), null);
        inputGenerations.delete(monitorId);
      }
    }
    for (const monitorId of failedWrites) status.set(writeKey(monitorId), null);
    failedWrites.clear();
    errorLines.clear();

    const cards = monitors.map((monitor) => {
      const card = createMonitorCard(monitor, (value) => onInput(monitor.id, value));
      errorLines.set(monitor.id, card.querySelector(".error"));
      return card;
    });
    container.replaceChildren(...cards);
    count.textContent = displayCountLabel(monitors.length);
    empty.textContent = monitors.length > 0 ? "" : NO_DISPLAYS;
    status.set(
      "discovery",
      monitors.length > 0
        ? { kind: "ready", message: "Monitor control ready" }
        : { kind: "empty", message: NO_DISPLAYS },
    );
  };

  async function refresh(command = "list_monitors") {
    if (refreshing) return;
    refreshing = true;
    refreshButton.disabled = true;
    container.setAttribute("aria-busy", "true");
    status.set("discovery", { kind: "busy", message: FINDING_DISPLAYS });
    empty.textContent = container.children.length > 0 ? "" : FINDING_DISPLAYS;
    try {
      let monitors;
      try {
        monitors = await request(command);
      } catch (error) {
        if (command === "refresh_monitors") reportRefreshError();
        const text = `Could not enumerate monitors: ${errorText(error)}`;
        empty.textContent = text;
        status.set("discovery", { kind: "error", message: text });
        return;
      }
      showList(Array.isArray(monitors) ? monitors : []);
    } finally {
      container.setAttribute("aria-busy", "false");
      refreshButton.disabled = false;
      refreshing = false;
    }
  }

  refreshButton.addEventListener("click", () => {
    void refresh("refresh_monitors");
  });

  return { refresh };
}
