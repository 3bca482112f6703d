// What a run could not do, item by item with the reason, and how many more there were than the list keeps.
// The backup and the restore card show it alike; `kind` names its classes for the card that holds it.

import { h, setText } from '../dom.js';
import { plural } from '../format.js';

const FILES = ['файл', 'файла', 'файлов'];

export class FailedList {
  constructor(kind, title) {
    this.list = h('ul', { class: 'failed-list' });
    this.more = h('p', { class: `failed-more ${kind}-failed-more` });
    this.element = h('section', { class: `failed ${kind}-failed`, 'aria-label': title, hidden: true },
      h('p', { class: 'failed-title', text: `${title}:` }), this.list, this.more);
  }

  show({ failed, failedCount }) {
    this.element.hidden = failed.length === 0 && failedCount === 0;
    this.list.replaceChildren(...failed.map(({ name, reason }) =>
      h('li', {}, h('span', { class: 'failed-name', text: name, title: name }),
        h('span', { class: 'failed-reason', text: ` — ${reason}` }))));
    const more = failedCount - failed.length;
    setText(this.more, more > 0 ? `И ещё ${plural(more, FILES)}` : '');
    this.more.hidden = more <= 0;
  }
}
