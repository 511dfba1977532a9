import { invoke } from "./core.js";

// The native link opener decides what may be opened; a refused URL rejects with its text.
export function openUrl(url) {
  return invoke("opener:open_url", { url });
}
