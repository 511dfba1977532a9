// A failure shows as the message of an error object, else as the value itself: the back end
// rejects its commands with the error text.
export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

export const FINDING_DISPLAYS = "Finding displays\u2026";
export const NO_DISPLAYS = "No supported displays found.";

export function brightnessPercent(value, maximum) {
  if (!(maximum > 0)) return 0;
  // value * 100 / maximum is exact whenever the true quotient ends in .5, so halves round up.
  return Math.round((value * 100) / maximum);
}

export function displayCountLabel(count) {
  return `Displays \u00b7 ${count}`;
}

export function copyrightText(now = new Date()) {
  return `\u00a9 ${now.getFullYear()} Kelpwork`;
}

export async function minimizeWindow(window) {
  await window.minimize();
}

export async function chooseToggle(flag, on, off) {
  if (flag) {
    await on();
  } else {
    await off();
  }
}

// Runs a switch's action; on any failure the switch goes back to where it was before the
// user touched it, and the caller still sees the failure.
export async function applySwitch(switchElement, previous, action, onSuccess) {
  try {
    await action();
    onSuccess(switchElement.checked);
  } catch (error) {
    switchElement.checked = previous;
    throw error;
  }
}

// Runs a control's command with the control disabled. A disabled control loses the focus to the
// page, so one that had it gets it back once enabled again, unless the user has put the focus
// elsewhere meanwhile.
export async function whileDisabled(control, action) {
  const hadFocus = document.activeElement === control;
  control.disabled = true;
  try {
    return await action();
  } finally {
    control.disabled = false;
    const focused = document.activeElement;
    if (hadFocus && (focused == null || focused === document.body)) control.focus();
  }
}
