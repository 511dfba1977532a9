export { invoke, listen } from "./core.js";
export { getCurrentWindow, DRAG_REGION_ATTRIBUTE } from "./window.js";
export { getVersion } from "./app.js";
export { autostart } from "./autostart.js";
export { openUrl } from "./opener.js";
