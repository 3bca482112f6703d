// The backup at a glance: what it is doing now, how far it got, when it last finished, and the
// switch for automatic runs. Everything here follows the pushed state as it arrives.

import { call, errorText, haptic } from '../bridge.js';
import { h, setText } from '../dom.js';
import { formatBytes, formatCount, formatMoment, formatSpeed, formatTimeLeft } from '../format.js';
import { icon } from '../icons.js';
import { toast } from '../toast.js';
import { FailedList } from './failed-list.js';
import { PermissionPanel } from './permission.js';

// How far the listing of the library has got, before the run knows how many files it has.
function scanText({ scanning, scanFound, scanToRead, scanRead }) {
  if (!scanning) return '';
  if (scanToRead > 0) return `Читаю новые файлы: ${formatCount(Math.min(scanRead, scanToRead))} из ${formatCount(scanToRead)}`;
  return scanFound > 0 ? `Просмотрено файлов: ${formatCount(scanFound)}` : '';
}

function stat(label) {
  const value = h('dd');
  return { value, element: h('div', { class: 'stat' }, h('dt', { text: label }), value) };
}

export class BackupView {
  #stopping = false;

  constructor() {
    this.permission = new PermissionPanel();
    this.statusIcon = h('div', { class: 'status-icon' });
    this.statusTitle = h('h2', { class: 'status-title' });
    this.statusDetail = h('p', { class: 'status-detail' });
    this.fill = h('div', { class: 'progress-fill' });
    this.progress = h('div', { class: 'progress', role: 'progressbar', 'aria-label': 'Ход копирования',
      'aria-valuemin': '0' }, this.fill);
    // How the bytes go: sent of total, the speed of the last seconds and the time left at it.
    this.bytes = h('span', { class: 'transfer-bytes' });
    this.speed = h('span', { class: 'transfer-speed' });
    this.left = h('span', { class: 'transfer-left' });
    this.transfer = h('p', { class: 'transfer' }, this.bytes, this.speed, this.left);
    this.done = stat('Просмотрено');
    this.uploaded = stat('Отправлено');
    this.current = stat('Сейчас');
    this.current.value.classList.add('stat-file');
    this.stats = h('dl', { class: 'stats' }, this.done.element, this.uploaded.element, this.current.element);
    this.error = h('p', { class: 'backup-error', role: 'alert', hidden: true });
    this.failed = new FailedList('backup', 'Не скопированы');
    this.start = h('button', { type: 'button', class: 'button button-primary', onclick: () => this.#run('backup.start') },
      icon('backup'), h('span', { text: 'Скопировать сейчас' }));
    this.stop = h('button', { type: 'button', class: 'button', onclick: () => this.#stop() },
      h('span', { text: 'Остановить' }));
    this.startHint = h('p', { class: 'status-hint', hidden: true });

    this.enabled = h('input', { type: 'checkbox', role: 'switch', class: 'switch', id: 'backup-enabled',
      'aria-describedby': 'backup-enabled-hint', onchange: () => this.#toggle() });

    this.subtitle = h('p', { class: 'view-subtitle' });
    this.element = h('section', { class: 'view view-backup', 'aria-labelledby': 'backup-title' },
      h('header', { class: 'view-header' },
        h('div', {}, h('h1', { id: 'backup-title', text: 'Копирование' }), this.subtitle)),
      h('div', { class: 'view-body view-body-narrow' },
        this.permission.element,
        h('section', { class: 'card status-card', 'aria-live': 'polite' },
          h('div', { class: 'status-line' }, this.statusIcon,
            h('div', { class: 'status-text' }, this.statusTitle, this.statusDetail)),
          this.progress,
          this.transfer,
          this.stats,
          this.error,
          this.failed.element,
          h('div', { class: 'card-actions' }, this.start, this.stop, this.startHint)),
        h('section', { class: 'card switch-card' },
          h('label', { class: 'switch-row', for: 'backup-enabled' },
            h('span', { class: 'switch-text' },
              h('span', { class: 'switch-title', text: 'Копировать автоматически' }),
              h('span', { class: 'switch-hint', id: 'backup-enabled-hint',
                text: 'Через несколько секунд после запуска и потом каждые 15\u00a0минут' })),
            this.enabled))));
  }

  update(state) {
    const { backup, permission, account } = state;
    setText(this.subtitle, account ? `На сервер аккаунта ${account}` : '');
    this.permission.update(permission);
    if (!backup.running) this.#stopping = false;

    let symbol = 'check';
    let tone = 'ok';
    let title;
    let detail;
    if (backup.running) {
      symbol = 'backup';
      tone = 'busy';
      title = this.#stopping ? 'Останавливаю…' : (backup.total > 0 ? 'Копирую фото и видео' : 'Ищу новые фото и видео…');
      detail = backup.total > 0 ? `${formatCount(Math.min(backup.done, backup.total))} из ${formatCount(backup.total)}` : scanText(backup);
    } else if (permission !== 'granted') {
      symbol = 'lock';
      tone = 'muted';
      title = 'Копирование ждёт доступа к фото';
      detail = backup.last ? `Последнее копирование: ${formatMoment(backup.last)}` : '';
    } else if (backup.cutShort) {
      // Not a finished copy: the date of the last one would say that everything up to now is safe.
      symbol = 'warning';
      tone = 'warn';
      title = 'Копирование прервано: сервер не отвечает';
      detail = `Не скопировано ${formatCount(backup.notCopied)} из ${formatCount(backup.total)}.`
        + (backup.waitingForHub ? ' Продолжу, как только сервер ответит.' : '');
    } else if (backup.error || backup.failedCount > 0) {
      symbol = 'warning';
      tone = 'warn';
      title = 'Не всё удалось скопировать';
      detail = backup.last ? `Последнее копирование: ${formatMoment(backup.last)}` : '';
    } else if (backup.last) {
      title = 'Копии в порядке';
      detail = `Последнее копирование: ${formatMoment(backup.last)}`;
    } else {
      symbol = 'cloud';
      tone = 'muted';
      title = 'Копирования ещё не было';
      detail = backup.enabled
        ? 'Оно начнётся само через несколько секунд, или нажмите «Скопировать сейчас».'
        : 'Автоматическое копирование выключено. Нажмите «Скопировать сейчас», когда будете готовы.';
    }
    this.statusIcon.replaceChildren(icon(symbol));
    this.statusIcon.dataset.tone = tone;
    setText(this.statusTitle, title);
    setText(this.statusDetail, detail);
    this.statusDetail.hidden = detail === '';

    const determinate = backup.running && backup.total > 0;
    this.progress.hidden = !backup.running;
    this.progress.classList.toggle('indeterminate', backup.running && !determinate);
    if (determinate) {
      const done = Math.min(backup.done, backup.total);
      this.progress.setAttribute('aria-valuemax', String(backup.total));
      this.progress.setAttribute('aria-valuenow', String(done));
      this.progress.setAttribute('aria-valuetext', `${formatCount(done)} из ${formatCount(backup.total)}`);
      this.fill.style.width = `${(done / backup.total) * 100}%`;
    } else {
      for (const name of ['aria-valuemax', 'aria-valuenow', 'aria-valuetext']) this.progress.removeAttribute(name);
      this.fill.style.width = '';
    }

    this.#showTransfer(backup);

    this.stats.hidden = !backup.running || backup.total === 0;
    setText(this.done.value, `${formatCount(Math.min(backup.done, backup.total))} из ${formatCount(backup.total)}`);
    setText(this.uploaded.value, formatCount(backup.uploaded));
    setText(this.current.value, backup.current || '—');
    this.current.value.title = backup.current;

    setText(this.error, backup.error);
    this.error.hidden = backup.error === '';
    this.failed.show({ failed: backup.failed, failedCount: backup.notCopied });

    this.start.hidden = backup.running;
    this.stop.hidden = !backup.running;
    this.stop.disabled = this.#stopping;
    this.start.disabled = permission !== 'granted';
    this.startHint.hidden = permission === 'granted' || backup.running;
    setText(this.startHint, 'Сначала разрешите доступ к фото.');
    this.enabled.checked = backup.enabled;
  }

  #showTransfer({ running, bytesSent, bytesTotal, speed, secondsLeft, stalled }) {
    const bytes = bytesTotal > 0 ? `${formatBytes(bytesSent)} из ${formatBytes(bytesTotal)}` : (bytesSent > 0 ? formatBytes(bytesSent) : '');
    // A silent server is said as such: a speed falling towards zero would only look like a slow link.
    const pace = stalled ? 'Сервер не отвечает' : (speed > 0 ? formatSpeed(speed) : '');
    const left = !stalled && secondsLeft !== null ? formatTimeLeft(secondsLeft) : '';
    setText(this.bytes, bytes);
    setText(this.speed, pace);
    setText(this.left, left);
    this.bytes.hidden = bytes === '';
    this.speed.hidden = pace === '';
    this.left.hidden = left === '';
    this.speed.classList.toggle('stalled', stalled);
    this.transfer.hidden = !running || (bytes === '' && pace === '' && left === '');
  }

  async #run(method) {
    haptic();
    try {
      await call(method);
    } catch (error) {
      toast(errorText(error), { error: true });
    }
  }

  async #stop() {
    this.#stopping = true;
    this.stop.disabled = true;
    setText(this.statusTitle, 'Останавливаю…');
    await this.#run('backup.stop');
  }

  async #toggle() {
    haptic();
    try {
      await call('backup.set', { key: 'enabled', value: this.enabled.checked });
    } catch (error) {
      this.enabled.checked = !this.enabled.checked;
      toast(errorText(error), { error: true });
    }
  }
}
