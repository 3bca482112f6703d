// Start-up: ask the application for its state once, then follow the pushed "state" events.

import { NO_BRIDGE, call, errorText, listen } from './bridge.js';
import { h } from './dom.js';
import { Viewer } from './gallery/viewer.js';
import { Store } from './store.js';
import { applySettings } from './theme.js';
import { AppView } from './views/app.js';
import { AuthView } from './views/auth.js';
import { Notice } from './views/notice.js';

const root = document.getElementById('root');
const store = new Store();
const viewer = new Viewer();
let auth = null;
let app = null;
let screen = null;
let pushed = false;

function showScreen(next) {
  if (screen === next) return false;
  screen = next;
  root.replaceChildren(next.element);
  return true;
}

function render(state, previous) {
  const shown = applySettings(state.settings);
  if (!state.account) {
    viewer.close();
    auth ??= new AuthView();
    auth.update(state, previous);
    if (showScreen(auth)) auth.focus();
    return;
  }
  const created = !app;
  app ??= new AppView({ viewer });
  app.update(state, created ? null : previous, shown);
  if (showScreen(app)) {
    app.route();
    if (previous) app.main.focus({ preventScroll: true });
  }
}

function fail(message) {
  const notice = new Notice().set({
    symbol: 'warning',
    title: 'Lumisafe не отвечает',
    text: message === NO_BRIDGE ? message : `Не удалось узнать состояние программы: ${message}`,
    action: () => location.reload(),
    actionLabel: 'Попробовать ещё раз',
    tone: 'warn',
  });
  screen = null;
  root.replaceChildren(h('div', { class: 'fatal' }, notice.element));
}

store.subscribe(render);
listen('state', (snapshot) => {
  pushed = true;
  store.set(snapshot);
});

// A pushed snapshot is newer than the answer to a request made before it, so it wins.
call('state').then(
  (snapshot) => {
    if (!pushed) store.set(snapshot);
  },
  (error) => {
    if (!pushed) fail(errorText(error));
  });
