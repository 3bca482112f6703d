// The signed-in application: a list of sections on the side (on top when the window is narrow) and
// the chosen section beside it. The section is kept in the address's fragment, so a reload keeps it.

import { h, setText } from '../dom.js';
import { formatCount } from '../format.js';
import { icon } from '../icons.js';
import { BackupView } from './backup.js';
import { HubView } from './hub.js';
import { LocalView } from './local.js';
import { SettingsView } from './settings.js';

const SECTIONS = [
  ['backup', 'Копирование', 'backup'],
  ['local', 'На компьютере', 'computer'],
  ['hub', 'На сервере', 'cloud'],
  ['settings', 'Настройки', 'settings'],
];

export class AppView {
  #current = null;

  constructor({ viewer }) {
    const navigate = (name) => {
      location.hash = name;
    };
    this.views = {
      backup: new BackupView(),
      local: new LocalView({ viewer }),
      hub: new HubView({ viewer, navigate }),
      settings: new SettingsView(),
    };
    this.links = Object.fromEntries(SECTIONS.map(([name, title, symbol]) => [name,
      h('a', { class: 'nav-link', href: `#${name}`, 'data-section': name }, icon(symbol), h('span', { text: title }))]));
    this.status = h('p', { class: 'sidebar-status', 'aria-live': 'off' });
    this.account = h('p', { class: 'sidebar-account' });
    this.main = h('main', { class: 'main', id: 'main', tabindex: '-1' },
      ...Object.values(this.views).map((view) => view.element));
    this.element = h('div', { class: 'app' },
      h('aside', { class: 'sidebar' },
        h('div', { class: 'brand' }, h('span', { class: 'brand-mark' }, icon('backup')), 'Lumisafe'),
        h('nav', { class: 'nav', 'aria-label': 'Разделы' }, ...Object.values(this.links)),
        h('div', { class: 'sidebar-footer' }, this.status, this.account)),
      this.main);
    window.addEventListener('hashchange', () => this.route());
  }

  update(state, previous, shown) {
    setText(this.account, state.account ?? '');
    const { backup } = state;
    let status = '';
    if (backup.running) {
      status = backup.total ? `Копирую: ${formatCount(Math.min(backup.done, backup.total))} из ${formatCount(backup.total)}` : 'Ищу новые фото…';
    } else if (backup.cutShort) {
      status = 'Сервер не отвечает';
    } else if (backup.error) {
      status = 'Копирование с ошибками';
    }
    setText(this.status, status);
    this.status.classList.toggle('busy', backup.running);
    this.status.hidden = status === '';
    this.views.backup.update(state, previous);
    this.views.local.update(state, previous);
    this.views.hub.update(state, previous);
    this.views.settings.update(state, shown);
  }

  route() {
    const wanted = location.hash.slice(1);
    const name = this.views[wanted] ? wanted : 'backup';
    if (name === this.#current) return;
    const previous = this.#current && this.views[this.#current];
    previous?.deactivate?.();
    this.#current = name;
    for (const [key, view] of Object.entries(this.views)) view.element.hidden = key !== name;
    for (const [key, link] of Object.entries(this.links)) {
      if (key === name) link.setAttribute('aria-current', 'page');
      else link.removeAttribute('aria-current');
    }
    this.views[name].activate?.();
  }
}
