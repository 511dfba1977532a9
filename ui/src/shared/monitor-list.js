import { createMonitorCard, isCardHeld, updateMonitorCard } from "./monitor-card.js";
import { BrightnessWriteScheduler } from "./write-scheduler.js";
import {
  displayCountLabel,
  errorText,
  FINDING_DISPLAYS,
  NO_DISPLAYS,
  whileDisabled,
} from "./helpers.js";

const ADJUSTING = Object.freeze({ kind: "busy", message: "Adjusting brightness\u2026" });
const WRITE_FAILED = Object.freeze({
  kind: "error",
  message: "Could not adjust brightness. Try the slider again.",
});

const writeKey = (monitorId) => `write:${monitorId}`;

// Puts the cards into the container in their order without taking out any card that stays:
// a card taken out and put back would lose the focus and end a drag on its slider.
function placeCards(container, cards) {
  const staying = new Set(cards);
  for (const child of [...container.children]) {
    if (!staying.has(child)) child.remove();
  }
  let next = container.firstElementChild;
  for (const card of cards) {
    if (card === next) next = next.nextElementSibling;
    else container.insertBefore(card, next);
  }
}

// Owns the monitor cards of a page: lists the monitors (one listing at a time) and turns slider
// input into debounced writes whose late outcomes are ignored once a newer input exists. A
// listing that answers while the user is still setting a monitor does not undo it: the card shows
// the user's value, and a slider being dragged or with the focus stays in place.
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
  let cards = new Map();
  // The last value the user gave each monitor, and the number of the last write sent for it (one
  // count for all writes of the page).
  const userValues = new Map();
  const lastWrites = new Map();
  let writesSent = 0;

  const scheduler = new BrightnessWriteScheduler(async (monitorId, value) => {
    const generation = inputGenerations.get(monitorId);
    writesSent += 1;
    lastWrites.set(monitorId, writesSent);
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
    userValues.set(monitorId, value);
    status.set(writeKey(monitorId), ADJUSTING);
    scheduler.schedule(monitorId, value);
  };

  // The listing was asked for when `writesBefore` writes had been sent: a monitor written since,
  // or with input not written yet, is shown at the user's value rather than the listed one.
  const showList = (monitors, writesBefore) => {
    const ids = new Set(monitors.map((monitor) => monitor.id));
    const unsettled = (monitorId) =>
      userValues.has(monitorId) &&
      (scheduler.busy(monitorId) || (lastWrites.get(monitorId) ?? 0) > writesBefore);
    const shown = monitors.map((monitor) =>
      unsettled(monitor.id)
        ? { ...monitor, currentBrightness: userValues.get(monitor.id) }
        : monitor,
    );
    scheduler.retain(ids);
    for (const monitorId of [...inputGenerations.keys()]) {
      if (!ids.has(monitorId)) {
        status.set(writeKey(monitorId), null);
        inputGenerations.delete(monitorId);
        userValues.delete(monitorId);
        lastWrites.delete(monitorId);
      }
    }
    for (const monitorId of failedWrites) status.set(writeKey(monitorId), null);
    failedWrites.clear();
    errorLines.clear();

    const previous = cards;
    cards = new Map();
    const built = shown.map((monitor) => {
      const held = previous.get(monitor.id);
      let card;
      if (held && isCardHeld(held)) {
        updateMonitorCard(held, monitor);
        card = held;
      } else {
        card = createMonitorCard(monitor, (value) => onInput(monitor.id, value));
      }
      cards.set(monitor.id, card);
      errorLines.set(monitor.id, card.querySelector(".error"));
      return card;
    });
    placeCards(container, built);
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
    try {
      await whileDisabled(refreshButton, () => list(command));
    } finally {
      refreshing = false;
    }
  }

  async function list(command) {
    container.setAttribute("aria-busy", "true");
    status.set("discovery", { kind: "busy", message: FINDING_DISPLAYS });
    empty.textContent = container.children.length > 0 ? "" : FINDING_DISPLAYS;
    try {
      const writesBefore = writesSent;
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
      showList(Array.isArray(monitors) ? monitors : [], writesBefore);
    } finally {
      container.setAttribute("aria-busy", "false");
    }
  }

  refreshButton.addEventListener("click", () => {
    void refresh("refresh_monitors");
  });

  return { refresh };
}
