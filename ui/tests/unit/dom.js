// The elements a monitor list controller works on, as the pages have them.
export function monitorListElements() {
  document.body.innerHTML = `
    <span id="monitor-count">Displays · 0</span>
    <button id="refresh" type="button"></button>
    <p id="monitor-empty" class="empty-state"></p>
    <section id="monitors"></section>`;
  const byId = (id) => document.getElementById(id);
  return {
    container: byId("monitors"),
    count: byId("monitor-count"),
    empty: byId("monitor-empty"),
    refreshButton: byId("refresh"),
  };
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

export function slide(card, value) {
  const slider = card.querySelector('input[type="range"]');
  slider.value = String(value);
  slider.dispatchEvent(new Event("input", { bubbles: true }));
}
