// The page talks to the application only through the "photo" message handler; every message is
// answered exactly once, with a value or with a Russian text that is shown to the user as it is.

export const NO_BRIDGE = 'Страница открыта не в приложении Lumisafe';

export class BridgeError extends Error {}

export function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

export function call(method, args = {}) {
  const handler = window.webkit?.messageHandlers?.photo;
  if (!handler || typeof handler.postMessage !== 'function') {
    return Promise.reject(new BridgeError(NO_BRIDGE));
  }
  try {
    return Promise.resolve(handler.postMessage({ method, args })).catch((reason) => {
      throw new BridgeError(errorText(reason));
    });
  } catch (reason) {
    return Promise.reject(new BridgeError(errorText(reason)));
  }
}

const listeners = new Map();

// The application calls window.__photo(name, payload); until it is defined, events are dropped.
export function listen(name, listener) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(listener);
  window.__photo = dispatch;
  return () => listeners.get(name).delete(listener);
}

function dispatch(name, payload) {
  for (const listener of listeners.get(name) ?? []) {
    try {
      listener(payload);
    } catch (error) {
      // One broken view must not stop the others from seeing the event.
      queueMicrotask(() => { throw error; });
    }
  }
}

export function haptic() {
  if (typeof window.__haptic === 'function') window.__haptic();
}
