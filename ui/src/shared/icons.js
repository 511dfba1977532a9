import appIconUrl from "../assets/app_icon.png";

const SVG_NS = "http://www.w3.org/2000/svg";

// Eight rays between two radii around the centre of the 24 x 24 grid.
function rays(inner, outer) {
  const shapes = [];
  for (let step = 0; step < 8; step += 1) {
    const angle = (step * Math.PI) / 4;
    const point = (radius) => [12 + radius * Math.cos(angle), 12 + radius * Math.sin(angle)];
    const [x1, y1] = point(inner).map(round);
    const [x2, y2] = point(outer).map(round);
    shapes.push(["line", { x1, y1, x2, y2 }]);
  }
  return shapes;
}

function round(number) {
  return String(Math.round(number * 100) / 100);
}

export const iconShapes = Object.freeze({
  refresh: [
    ["path", { d: "M5 12a7 7 0 0 1 11.95-4.95" }],
    ["path", { d: "M13 7.05h3.95V3.1" }],
    ["path", { d: "M19 12a7 7 0 0 1-11.95 4.95" }],
    ["path", { d: "M11 16.95H7.05v3.95" }],
  ],
  monitor: [
    ["rect", { x: "3", y: "4", width: "18", height: "13", rx: "2" }],
    ["path", { d: "M12 17v4M8 21h8" }],
  ],
  laptop: [
    ["rect", { x: "5", y: "3", width: "14", height: "14", rx: "2" }],
    ["path", { d: "M2 20h20l-3-3H5z" }],
  ],
  sun: [["circle", { cx: "12", cy: "12", r: "4" }], ...rays(8, 10)],
  dim: [["circle", { cx: "12", cy: "12", r: "3" }], ...rays(8, 9)],
  minimize: [["path", { d: "M5 12h14" }]],
  close: [["path", { d: "M6 6l12 12M6 18L18 6" }]],
});

export function createIcon(name) {
  const svg = document.createElementNS(SVG_NS, "svg");
  const attributes = {
    viewBox: "0 0 24 24",
    fill: "none",
    stroke: "currentColor",
    "stroke-width": "1.7",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
    "aria-hidden": "true",
    class: "icon",
  };
  for (const [key, value] of Object.entries(attributes)) svg.setAttribute(key, value);
  for (const [tag, shapeAttributes] of iconShapes[name] ?? []) {
    const shape = document.createElementNS(SVG_NS, tag);
    for (const [key, value] of Object.entries(shapeAttributes)) shape.setAttribute(key, value);
    svg.append(shape);
  }
  return svg;
}

export function installIcons() {
  for (const image of document.querySelectorAll("[data-app-icon]")) {
    image.src = appIconUrl;
  }
  for (const slot of document.querySelectorAll("[data-icon]")) {
    const name = slot.getAttribute("data-icon");
    if (Object.hasOwn(iconShapes, name)) slot.replaceChildren(createIcon(name));
  }
}
