import { currentLabel, invoke } from "./core.js";

// The window that shows this page. The native side acts on the calling window, so the
// operations carry no label of their own.
export function getCurrentWindow() {
  return {
    get label() {
      return currentLabel();
    },
    hide: () => invoke("window:hide"),
    minimize: () => invoke("window:minimize"),
  };
}

// Marks an element as part of the window's title bar: a left press directly on it moves the
// window, a double click toggles maximize. The injected transport script does the handling.
export const DRAG_REGION_ATTRIBUTE = "data-brivon-drag-region";
