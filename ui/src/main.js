import {
  applySwitch,
  chooseToggle,
  copyrightText,
  createPageMonitorList,
  installIcons,
  invoke,
  listen,
  minimizeWindow,
  setTelemetryEnabled,
  startTelemetry,
  StatusAggregator,
  UpdateBannerState,
  whileDisabled,
} from "./status.js";
import { autostart, getCurrentWindow, getVersion, openUrl } from "./framework/index.js";

const SAVING = Object.freeze({ kind: "busy", message: "Saving settings\u2026" });
const SAVE_FAILED = Object.freeze({ kind: "error", message: "Could not save setting. Try again." });

function errorMessage(error) {
  return error instanceof Error ? error.message : String(error);
}

const byId = (id) => document.getElementById(id);

const elements = {
  status: byId("status"),
  footerVersion: byId("footer-version"),
  aboutVersion: byId("about-version"),
  aboutError: byId("about-error"),
  settingsError: byId("settings-error"),
  restoreSwitch: byId("restore-on-startup"),
  autostartSwitch: byId("autostart-enabled"),
  telemetrySwitch: byId("telemetry-enabled"),
  minimize: byId("minimize"),
  hide: byId("hide"),
  authorEmail: byId("author-email"),
  copyright: byId("copyright"),
  monitorActions: byId("monitor-actions"),
  banner: byId("update-banner"),
  bannerVersion: byId("update-banner-version"),
  bannerDownload: byId("update-banner-download"),
  bannerDismiss: byId("update-banner-dismiss"),
  bannerError: byId("update-banner-error"),
  aboutUpdate: byId("about-update"),
  aboutUpdateVersion: byId("about-update-version"),
  aboutUpdateDownload: byId("about-update-download"),
  aboutUpdateError: byId("about-update-error"),
};
const updates = new UpdateBannerState();

elements.copyright.textContent = copyrightText();

installIcons();
setupTabs();

const status = new StatusAggregator(showStatus);

const monitorList = createPageMonitorList(status);

attachHandlers();
void startMainPage();

function showStatus(entry) {
  elements.status.textContent = entry.message;
  elements.status.dataset.kind = entry.kind;
}

function setupTabs() {
  const tabs = [...document.querySelectorAll('[role="tab"]')];
  const select = (selected) => {
    for (const tab of tabs) {
      const isSelected = tab === selected;
      tab.setAttribute("aria-selected", String(isSelected));
      tab.tabIndex = isSelected ? 0 : -1;
      const panel = byId(tab.getAttribute("aria-controls"));
      if (panel) panel.hidden = !isSelected;
    }
    elements.monitorActions.hidden = selected.id !== "tab-monitors";
  };
  tabs.forEach((tab, index) => {
    tab.addEventListener("click", () => select(tab));
    tab.addEventListener("keydown", (event) => {
      const targets = {
        ArrowRight: (index + 1) % tabs.length,
        ArrowLeft: (index + tabs.length - 1) % tabs.length,
        Home: 0,
        End: tabs.length - 1,
      };
      if (!Object.hasOwn(targets, event.key)) return;
      event.preventDefault();
      const next = tabs[targets[event.key]];
      select(next);
      next.focus();
    });
  });
  select(tabs[0]);
}

// A settings switch: disabled while its own save runs, its status key busy and then removed,
// or left as an error with the switch back where it was.
function attachSwitch(input, key, save, failureText) {
  input.addEventListener("change", () => {
    const wanted = input.checked;
    elements.settingsError.textContent = "";
    void whileDisabled(input, async () => {
      status.set(key, SAVING);
      try {
        await save(wanted);
        status.set(key, null);
      } catch (error) {
        status.set(key, SAVE_FAILED);
        input.checked = !wanted;
        elements.settingsError.textContent = `${failureText}: ${errorMessage(error)}`;
      }
    });
  });
}

function attachHandlers() {
  const { restoreSwitch, autostartSwitch, telemetrySwitch } = elements;
  attachSwitch(
    restoreSwitch,
    "restore",
    (enabled) => invoke("set_restore_on_startup", { enabled }),
    "Could not save setting",
  );
  attachSwitch(
    autostartSwitch,
    "autostart",
    (enabled) =>
      applySwitch(
        autostartSwitch,
        !enabled,
        () => chooseToggle(enabled, autostart.enable, autostart.disable),
        () => {},
      ),
    "Could not update Windows startup",
  );
  attachSwitch(
    telemetrySwitch,
    "telemetry",
    (enabled) =>
      applySwitch(
        telemetrySwitch,
        !enabled,
        () => invoke("set_telemetry_enabled", { enabled }),
        (state) => setTelemetryEnabled(state),
      ),
    "Could not save setting",
  );

  // Neither is waited for; a failure stays unhandled and the program stays in the tray.
  elements.minimize.addEventListener("click", () => {
    void minimizeWindow(getCurrentWindow());
  });
  elements.hide.addEventListener("click", () => {
    void getCurrentWindow().hide();
  });

  elements.authorEmail.addEventListener("click", (event) => {
    event.preventDefault();
    elements.aboutError.textContent = "";
    openUrl(elements.authorEmail.getAttribute("href")).catch((error) => {
      elements.aboutError.textContent = `Could not open email application: ${errorMessage(error)}`;
    });
  });

  elements.bannerDismiss.addEventListener("click", () => {
    updates.dismissMainBanner();
    renderUpdate();
  });
  elements.bannerDownload.addEventListener("click", () => {
    void openDownloadPage(elements.bannerError);
  });
  elements.aboutUpdateDownload.addEventListener("click", () => {
    void openDownloadPage(elements.aboutUpdateError);
  });
}

function applyAvailableUpdate(update) {
  if (update == null) return;
  updates.setAvailable(update);
  renderUpdate();
}

function renderUpdate() {
  const banner = updates.mainBannerUpdate();
  elements.banner.hidden = banner == null;
  if (banner != null) elements.bannerVersion.textContent = `Brivon ${banner.version} is available.`;
  const about = updates.aboutUpdate();
  elements.aboutUpdate.hidden = about == null;
  if (about != null) {
    elements.aboutUpdateVersion.textContent = `Brivon ${about.version} is available.`;
  }
}

async function openDownloadPage(errorLine) {
  const update = updates.aboutUpdate();
  if (update == null) return;
  errorLine.textContent = "";
  try {
    await openUrl(update.pageUrl);
  } catch (error) {
    errorLine.textContent = `Could not open download page: ${errorMessage(error)}`;
  }
}

async function loadSettings() {
  status.set("settings-load", { kind: "busy", message: "Loading settings\u2026" });
  try {
    const [settings, autostartEnabled] = await Promise.all([
      invoke("get_settings"),
      autostart.isEnabled(),
    ]);
    elements.restoreSwitch.checked = settings.restore_on_startup === true;
    elements.autostartSwitch.checked = autostartEnabled === true;
    elements.telemetrySwitch.checked = settings.telemetry_enabled === true;
    status.set("settings-load", null);
  } catch (error) {
    elements.settingsError.textContent = `Could not load settings: ${errorMessage(error)}`;
    status.set("settings-load", { kind: "error", message: "Could not load settings." });
  }
}

async function loadVersion() {
  try {
    const version = await getVersion();
    elements.aboutVersion.textContent = version;
    elements.footerVersion.textContent = `v${version}`;
  } catch (error) {
    elements.aboutError.textContent = `Could not load application version: ${errorMessage(error)}`;
    status.set("version", { kind: "error", message: "Could not load application version." });
  }
}

async function readAvailableUpdate() {
  try {
    return await invoke("get_available_update");
  } catch (error) {
    console.warn("Could not read available update", error);
    return null;
  }
}

async function startMainPage() {
  await startTelemetry();
  await listen("brivon://telemetry-changed", (enabled) => {
    elements.telemetrySwitch.checked = enabled === true;
    setTelemetryEnabled(enabled);
  });
  await listen("brivon://update-available", (update) => applyAvailableUpdate(update));
  await listen("brivon://shown", () => {
    void monitorList.refresh("list_monitors");
  });
  const [, , , update] = await Promise.all([
    loadSettings(),
    loadVersion(),
    monitorList.refresh("list_monitors"),
    readAvailableUpdate(),
  ]);
  applyAvailableUpdate(update);
}
