// Short notices at the bottom of the window; errors stay longer and are announced at once.

import { h } from './dom.js';
import { icon } from './icons.js';

const SHOWN_MS = 3500;
const ERROR_MS = 6000;

export function toast(message, { error = false } = {}) {
  // A modal dialog hides everything behind it, so an open one gets the notice itself.
  const region = document.querySelector('dialog[open] .toasts') ?? document.getElementById('toasts');
  if (!region) return;
  const item = h('div', { class: error ? 'toast toast-error' : 'toast', role: error ? 'alert' : null },
    error ? icon('warning') : icon('check'), h('span', { text: message }));
  region.append(item);
  while (region.children.length > 3) region.firstElementChild.remove();
  setTimeout(() => {
    item.classList.add('toast-leaving');
    setTimeout(() => item.remove(), 250);
  }, error ? ERROR_MS : SHOWN_MS);
}
