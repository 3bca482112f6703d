// What both galleries share: a header with a title, a line of totals and actions, and a body that is
// either the grid or one calm message (loading, empty, an error).

import { h, setText } from '../dom.js';
import { icon } from '../icons.js';
import { Notice, spinner } from '../views/notice.js';
import { VirtualGrid } from './grid.js';

export class GalleryFrame {
  constructor({ id, title, label, grid }) {
    this.subtitle = h('p', { class: 'view-subtitle' });
    this.tools = h('div', { class: 'view-tools' });
    this.refresh = h('button', { type: 'button', class: 'icon-button', 'aria-label': 'Обновить', title: 'Обновить' },
      icon('refresh'));
    this.tools.append(this.refresh);
    this.notice = new Notice();
    this.loading = spinner('Загружаю…');
    this.footer = h('div', { class: 'grid-footer', role: 'status', hidden: true });
    this.grid = new VirtualGrid({ label, ...grid });
    this.body = h('div', { class: 'gallery-body' }, this.grid.element, this.notice.element, this.loading, this.footer);
    this.extra = h('div', { class: 'view-extra' });
    this.element = h('section', { class: `view view-gallery view-${id}`, 'aria-labelledby': `${id}-title` },
      h('header', { class: 'view-header' },
        h('div', { class: 'view-heading' }, h('h1', { id: `${id}-title`, text: title }), this.subtitle),
        this.tools),
      this.extra,
      this.body);
    this.showLoading('Загружаю…');
  }

  setSubtitle(text) {
    setText(this.subtitle, text);
  }

  showLoading(label) {
    setText(this.loading.lastChild, label);
    this.#only(this.loading);
  }

  showNotice(options) {
    this.notice.set(options);
    this.#only(this.notice.element);
  }

  showGrid() {
    this.#only(this.grid.element);
  }

  // A line under the grid while more arrives, or when the next part could not be fetched.
  setFooter(content) {
    this.footer.replaceChildren(...(content ? [content].flat() : []));
    this.footer.hidden = !content;
  }

  #only(visible) {
    for (const part of [this.grid.element, this.notice.element, this.loading]) part.hidden = part !== visible;
  }
}
