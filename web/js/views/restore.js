// Bringing the whole library back from the hub into a folder the user picks: the button that starts it,
// then a card that follows the pushed state (how far it got, the item in hand, what failed, the run's own
// message) and, once it is over, opens that folder.

import { call, errorText, haptic } from '../bridge.js';
import { h, setText } from '../dom.js';
import { formatBytes, formatCount } from '../format.js';
import { icon } from '../icons.js';
import { toast } from '../toast.js';
import { FailedList } from './failed-list.js';

// The answer when the user closed the folder chooser without a folder: their own choice, not a failure.
const NO_FOLDER = 'Не выбрана папка';

export class RestorePanel {
  #stopping = false;
  #dismissed = false;
  #running = false;

  constructor() {
    this.start = h('button', { type: 'button', class: 'button restore-start', onclick: () => this.#start() },
      icon('download'), h('span', { text: 'Скачать всё…' }));
    this.statusIcon = h('div', { class: 'status-icon' });
    this.title = h('h2', { class: 'status-title restore-title' });
    this.detail = h('p', { class: 'status-detail restore-detail' });
    this.fill = h('div', { class: 'restore-progress-fill' });
    this.progress = h('div', { class: 'restore-progress', role: 'progressbar', 'aria-label': 'Ход скачивания',
      'aria-valuemin': '0' }, this.fill);
    this.current = h('p', { class: 'restore-current' });
    this.error = h('p', { class: 'restore-error', role: 'alert', hidden: true });
    this.failed = new FailedList('restore', 'Не скачаны');
    this.folder = h('p', { class: 'restore-folder' });
    this.open = h('button', { type: 'button', class: 'link-button restore-open', onclick: () => this.#openFolder() },
      icon('open'), h('span', { text: 'Открыть папку' }));
    this.stop = h('button', { type: 'button', class: 'button', onclick: () => this.#stop() },
      h('span', { text: 'Остановить' }));
    this.close = h('button', { type: 'button', class: 'icon-button restore-close', 'aria-label': 'Скрыть',
      title: 'Скрыть', onclick: () => this.#dismiss() }, icon('close'));
    this.element = h('section', { class: 'card restore-card', 'aria-label': 'Скачивание с сервера',
      'aria-live': 'polite', hidden: true },
    h('div', { class: 'status-line' }, this.statusIcon,
      h('div', { class: 'status-text' }, this.title, this.detail), this.close),
    this.progress,
    this.current,
    this.error,
    this.failed.element,
    h('div', { class: 'restore-actions' }, this.folder, this.open, this.stop));
  }

  update(restore) {
    const { running, total, error, failedCount } = restore;
    const done = Math.min(restore.done, total);
    // A new run shows its card again, even when the last one's was put away.
    if (running && !this.#running) this.#dismissed = false;
    this.#running = running;
    if (!running) this.#stopping = false;

    this.start.disabled = running;
    this.element.hidden = this.#dismissed || (!running && restore.folder === '');
    if (this.element.hidden) return;

    let symbol = 'check';
    let tone = 'ok';
    let title;
    if (running) {
      symbol = 'download';
      tone = 'busy';
      title = this.#stopping ? 'Останавливаю…' : (total > 0 ? 'Скачиваю фото и видео' : 'Получаю список с сервера…');
    } else if (error) {
      symbol = 'warning';
      tone = 'warn';
      title = 'Скачивание прервано';
    } else if (failedCount > 0) {
      symbol = 'warning';
      tone = 'warn';
      title = 'Скачано не всё';
    } else if (done < total) {
      tone = 'muted';
      symbol = 'download';
      title = 'Скачивание остановлено';
    } else {
      title = 'Всё скачано';
    }
    this.statusIcon.replaceChildren(icon(symbol));
    this.statusIcon.dataset.tone = tone;
    setText(this.title, title);
    const counted = total > 0 || !running;
    setText(this.detail, counted ? `${formatCount(done)} из ${formatCount(total)} · скачано ${formatBytes(restore.bytes)}` : '');
    this.detail.hidden = !counted;

    const determinate = running && total > 0;
    this.progress.hidden = !running;
    this.progress.classList.toggle('indeterminate', running && !determinate);
    if (determinate) {
      this.progress.setAttribute('aria-valuemax', String(total));
      this.progress.setAttribute('aria-valuenow', String(done));
      this.progress.setAttribute('aria-valuetext', `${formatCount(done)} из ${formatCount(total)}`);
      this.fill.style.width = `${(done / total) * 100}%`;
    } else {
      for (const name of ['aria-valuemax', 'aria-valuenow', 'aria-valuetext']) this.progress.removeAttribute(name);
      this.fill.style.width = '';
    }

    setText(this.current, running && restore.current ? `Сейчас: ${restore.current}` : '');
    this.current.title = restore.current;
    this.current.hidden = !running || !restore.current;

    setText(this.error, error);
    this.error.hidden = error === '';
    this.failed.show(restore);

    setText(this.folder, `Папка: ${restore.folder}`);
    this.folder.title = restore.folder;
    this.folder.hidden = restore.folder === '';
    this.open.hidden = running || restore.folder === '';
    this.stop.hidden = !running;
    this.stop.disabled = this.#stopping;
    this.close.hidden = running;
  }

  async #start() {
    haptic();
    this.start.disabled = true;
    try {
      await call('restore.start');
    } catch (error) {
      const text = errorText(error);
      if (text !== NO_FOLDER) toast(text, { error: true });
    } finally {
      this.start.disabled = this.#running;
    }
  }

  async #stop() {
    this.#stopping = true;
    this.stop.disabled = true;
    setText(this.title, 'Останавливаю…');
    try {
      await call('restore.stop');
    } catch (error) {
      toast(errorText(error), { error: true });
    }
  }

  async #openFolder() {
    try {
      await call('restore.open');
    } catch (error) {
      toast(errorText(error), { error: true });
    }
  }

  #dismiss() {
    this.#dismissed = true;
    this.element.hidden = true;
  }
}
