// The calm, centred message every view shows when it has nothing else to show: empty, signed out,
// unreachable, not allowed.

import { h, setText } from '../dom.js';
import { icon } from '../icons.js';

export class Notice {
  constructor() {
    this.icon = h('div', { class: 'notice-icon' });
    this.title = h('h2', { class: 'notice-title' });
    this.text = h('p', { class: 'notice-text' });
    this.button = h('button', { type: 'button', class: 'button button-primary', hidden: true });
    this.button.addEventListener('click', () => this.action?.());
    this.element = h('div', { class: 'notice', role: 'status' }, this.icon, this.title, this.text, this.button);
  }

  set({ symbol, title, text = '', action = null, actionLabel = '', tone = '' }) {
    this.icon.replaceChildren(icon(symbol));
    this.element.dataset.tone = tone;
    setText(this.title, title);
    setText(this.text, text);
    this.text.hidden = text === '';
    this.action = action;
    this.button.hidden = !action;
    setText(this.button, actionLabel);
    return this;
  }
}

export function spinner(label) {
  return h('div', { class: 'loading', role: 'status' },
    h('div', { class: 'spinner', 'aria-hidden': 'true' }), h('span', { text: label }));
}
