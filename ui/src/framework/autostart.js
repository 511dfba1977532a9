import { invoke } from "./core.js";

// Start at login (start with Windows on the product's platform).
export const autostart = Object.freeze({
  isEnabled: () => invoke("autostart:is_enabled"),
  enable: () => invoke("autostart:enable"),
  disable: () => invoke("autostart:disable"),
});
