// The elements the grid shows and reuses: a tile (its picture, a stand-in until the picture comes, badges)
// and a month's title with its count.

import { h } from '../dom.js';
import { icon } from '../icons.js';

export function makeTile() {
  const img = h('img', { alt: '', draggable: 'false', decoding: 'async' });
  img.addEventListener('load', () => img.parentElement?.classList.add('loaded'));
  img.addEventListener('error', () => {
    if (img.getAttribute('src')) img.parentElement?.classList.add('broken');
  });
  return h('button', { class: 'tile', type: 'button', tabindex: '-1' },
    img, h('span', { class: 'tile-fallback' }, icon('photo')), h('span', { class: 'tile-badges' }));
}

export function makeHeader() {
  return h('div', { class: 'grid-header', role: 'presentation' },
    h('span', { class: 'grid-header-title' }), h('span', { class: 'grid-header-count' }));
}
