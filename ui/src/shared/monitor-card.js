import { createIcon } from "./icons.js";
import { brightnessPercent } from "./helpers.js";

function element(tag, className) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  return node;
}

// One monitor: name, level in percent, a slider in the monitor's own units and an error line.
export function createMonitorCard(monitor, onInput) {
  const card = element("article", "monitor");

  const label = element("div", "monitor-label");
  const name = element("div", "monitor-name");
  const title = element("strong");
  title.textContent = monitor.name;
  title.title = monitor.name;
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
  slider.setAttribute("aria-label", `${monitor.name} brightness`);
  row.append(createIcon("dim"), slider, createIcon("sun"));

  const error = element("p", "error");
  error.setAttribute("data-error-for", monitor.id);
  error.setAttribute("role", "alert");

  card.append(label, row, error);

  const showLevel = () => {
    const text = `${brightnessPercent(Number(slider.value), monitor.maxBrightness)}%`;
    level.textContent = text;
    slider.style.setProperty("--brightness", text);
    slider.setAttribute("aria-valuetext", text);
  };
  showLevel();
  slider.addEventListener("input", () => {
    showLevel();
    error.textContent = "";
    onInput(Number(slider.value));
  });

  return card;
}
