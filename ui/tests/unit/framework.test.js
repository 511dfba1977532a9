import { afterEach, describe, expect, it, vi } from "vitest";
import {
  autostart,
  DRAG_REGION_ATTRIBUTE,
  getCurrentWindow,
  getVersion,
  invoke,
  listen,
  openUrl,
} from "../../src/framework/index.js";

function installTransport(answer = async () => null) {
  const transport = {
    label: "main",
    invoke: vi.fn(answer),
    listen: vi.fn(async () => () => {}),
  };
  globalThis.__BRIVON_IPC__ = transport;
  return transport;
}

describe("page-side framework interface", () => {
  afterEach(() => {
    delete globalThis.__BRIVON_IPC__;
  });

  it.each([
    ["getVersion", () => getVersion(), "app:version", {}],
    ["hide", () => getCurrentWindow().hide(), "window:hide", {}],
    ["minimize", () => getCurrentWindow().minimize(), "window:minimize", {}],
    ["autostart.isEnabled", () => autostart.isEnabled(), "autostart:is_enabled", {}],
    ["autostart.enable", () => autostart.enable(), "autostart:enable", {}],
    ["autostart.disable", () => autostart.disable(), "autostart:disable", {}],
    ["openUrl", () => openUrl("mailto:a@b"), "opener:open_url", { url: "mailto:a@b" }],
    ["invoke", () => invoke("list_monitors"), "list_monitors", {}],
  ])("%s calls %s", async (_, call, name, args) => {
    const transport = installTransport();
    await call();
    expect(transport.invoke).toHaveBeenCalledWith(name, args);
  });

  it("hands on answers and rejections as they come", async () => {
    installTransport(async (cmd) => {
      if (cmd === "opener:open_url") throw "Not allowed to open url https://x";
      return "0.2.1";
    });
    await expect(getVersion()).resolves.toBe("0.2.1");
    await expect(openUrl("https://x")).rejects.toBe("Not allowed to open url https://x");
  });

  it("listens through the transport and gives back its stop function", async () => {
    const transport = installTransport();
    const handler = () => {};
    const unlisten = await listen("brivon://shown", handler);
    expect(transport.listen).toHaveBeenCalledWith("brivon://shown", handler);
    expect(typeof unlisten).toBe("function");
    expect(getCurrentWindow().label).toBe("main");
  });

  it("rejects instead of throwing when the bridge is missing", async () => {
    await expect(invoke("list_monitors")).rejects.toThrow("Brivon page bridge is not available");
    await expect(listen("brivon://shown", () => {})).rejects.toThrow();
  });

  it("names the drag-region marker", () => {
    expect(DRAG_REGION_ATTRIBUTE).toBe("data-brivon-drag-region");
  });
});
