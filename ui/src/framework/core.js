// The page's only road to the program: the transport object that the native side injects at
// document start. It is looked up on every call rather than captured at import time, so a
// test (or a late injection) that defines it before the first call is honoured.
function transport() {
  const ipc = globalThis.__BRIVON_IPC__;
  if (!ipc || typeof ipc.invoke !== "function") {
    throw new Error("Brivon page bridge is not available");
  }
  return ipc;
}

// Calls a program command (a name without ":") or a framework operation ("area:operation").
// Resolves with the native side's JSON answer; rejects with the value of its rejection,
// which for commands and refusals is the error text.
export function invoke(cmd, args = {}) {
  try {
    return Promise.resolve(transport().invoke(cmd, args ?? {}));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Registers `handler(payload)` for an event sent to any window. Resolves with a function that
// stops the delivery.
export function listen(event, handler) {
  try {
    return Promise.resolve(transport().listen(event, handler));
  } catch (error) {
    return Promise.reject(error);
  }
}

export function currentLabel() {
  return transport().label;
}
