import { createIcon } from "./icons.js";
import { brightnessPercent } from "./helpers.js";

function element(tag, className) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  return node;
}

const sliderOf = (card) => card.querySelector('input[type="range"]');

// Cards whose slider the pointer holds: from the press on it to the release, wherever that is.
const dragged = new WeakSet();

function followDrag(card) {
  dragged.add(card);
  const end = () => {
    dragged.delete(card);
    window.removeEventListener("pointerup", end, true);
    window.removeEventListener("pointercancel", end, true);
  };
  window.addEventListener("pointerup", end, true);
  window.addEventListener("pointercancel", end, true);
}

function showLevel(card) {
  const slider = sliderOf(card);
  const text = `${brightnessPercent(Number(slider.value), Number(slider.max))}%`;
  card.querySelector(".brightness-value").textContent = text;
  slider.style.setProperty("--brightness", text);
  slider.setAttribute("aria-valuetext", text);
}

function showName(card, name) {
  const title = card.querySelector(".monitor-name strong");
  title.textContent = name;
  title.title = name;
  sliderOf(card).setAttribute("aria-label", `${name} brightness`);
}

// One monitor: name, level in percent, a slider in the monitor's own units and an error line.
export function createMonitorCard(monitor, onInput) {
  const card = element("article", "monitor");

  const label = element("div", "monitor-label");
  const name = element("div", "monitor-name");
  const title = element("strong");
  name.append(createIcon(String(monitor.id).startsWith("wmi:") ? "laptop" : "monitor"), title);
  const level = element("output", "brightness-value");
  label.append(name, level);

  const row = element("div", "slider-row");
  const slider = element("input");
  // max before value, so that a current value above the maximum shows at the maximum.
  slider.setAttribute("type", "range");
  slider.setAttribute("min", "0");
  slider.setAttribute("max", String(monitor.maxBrightness));
  slider.setAttribute("step", "1");
  slider.setAttribute("value", String(monitor.currentBrightness));
  row.append(createIcon("dim"), slider, createIcon("sun"));

  const error = element("p", "error");
  error.setAttribute("data-error-for", monitor.id);
  error.setAttribute("role", "alert");

  card.append(label, row, error);
  showName(card, monitor.name);
  showLevel(card);

  slider.addEventListener("input", () => {
    showLevel(card);
    error.textContent = "";
    onInput(Number(slider.value));
  });
  slider.addEventListener("pointerdown", () => followDrag(card));

  return card;
}

// Whether the user holds the card's slider: dragging it or with the focus on it. Such a card is
// kept by a new listing, since one built in its place would end the drag or lose the focus.
export function isCardHeld(card) {
  return dragged.has(card) || document.activeElement === sliderOf(card);
}

// Shows a newer record of the card's monitor on the card itself, with an empty error line.
export function updateMonitorCard(card, monitor) {
  const slider = sliderOf(card);
  showName(card, monitor.name);
  slider.setAttribute("max", String(monitor.maxBrightness));
  slider.value = String(monitor.currentBrightness);
  showLevel(card);
  card.querySelector(".error").textContent = "";
}
