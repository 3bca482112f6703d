// The photos and videos on this computer, each marked backed up or not. A video opens in the
// computer's own player; a photo opens large in the page.

import {call, errorText} from '../bridge.js';
import {h} from '../dom.js';
import {formatBytes, formatCount, formatDate, plural, zoneOffset} from '../format.js';
import {GalleryFrame} from '../gallery/frame.js';
import {icon} from '../icons.js';
import {toast} from '../toast.js';

import {PermissionPanel} from './permission.js';

const ITEMS = ['фото или видео', 'фото или видео', 'фото и видео'];

function readItem(raw) {
  if (!raw || typeof raw !== 'object' || typeof raw.lid !== 'string' || raw.lid === '') return null;
  const video = typeof raw.mime === 'string' && raw.mime.startsWith('video/');
  const text = (value) => (typeof value === 'string' ? value : '');
  return {
    lid: raw.lid,
    video,
    // The file's own name and where it lies in its folder; a list without them falls back to the kind.
    file: text(raw.file) || (video ? 'Видео' : 'Фото'),
    path: text(raw.path),
    bytes: Number.isFinite(raw.bytes) && raw.bytes > 0 ? raw.bytes : 0,
    taken: Number.isFinite(raw.taken) ? raw.taken : 0,
    takenOffset: zoneOffset(raw.takenOffset),
    sha: typeof raw.sha === 'string' && raw.sha !== '' ? raw.sha : null,
  };
}

export const localPicture = (kind, item) => `${kind}/${encodeURIComponent(item.lid)}`;

function describe(item) {
  return `${item.file}, ${formatDate(item.taken, item.takenOffset)}, ${
      item.sha ? 'скопировано на сервер' : 'ещё не скопировано'}`;
}

function decorate(badges, item, tile) {
  // The file's place in its folder on hover, as the name alone may be one of many "IMG_0001.JPG".
  tile.title = item.path || item.file;
  const key = `${item.video ? 'v' : 'p'}${item.sha ? 's' : 'n'}`;
  if (badges.dataset.key === key) return;
  badges.dataset.key = key;
  badges.replaceChildren(
    item.video ? h('span', { class: 'badge badge-video' }, icon('play')) : '',
    item.sha ? h('span', { class: 'badge badge-saved', title: 'Скопировано на сервер' }, icon('check'))
      : h('span', { class: 'badge badge-pending', title: 'Ещё не скопировано' }, icon('backup')));
}

export class LocalView {
  #all = [];
  #saved = 0;
  #filter = 'all';
  #loaded = false;
  #loading = false;
  #stale = false;
  #error = '';
  #permission = 'unknown';
  #generation = 0;

  constructor({ viewer }) {
    this.viewer = viewer;
    this.frame = new GalleryFrame({
      id: 'local',
      title: 'На компьютере',
      label: 'Фото и видео на этом компьютере',
      grid: {
        pictureUrl: (item) => localPicture('lthumb', item),
        describe,
        decorate,
        onOpen: (index) => this.#open(index),
      },
    });
    this.frame.refresh.addEventListener('click', () => this.load());
    this.allChip = h('button', { type: 'button', class: 'segment', 'aria-pressed': 'true', onclick: () => this.#setFilter('all') }, 'Все');
    this.pendingChip = h('button', { type: 'button', class: 'segment', 'aria-pressed': 'false', onclick: () => this.#setFilter('pending') }, 'Не скопированные');
    this.filters = h('div', { class: 'segmented segmented-small', role: 'group', 'aria-label': 'Что показывать' },
      this.allChip, this.pendingChip);
    this.frame.tools.prepend(this.filters);
    this.permission = new PermissionPanel();
    this.frame.extra.append(this.permission.element);
    this.element = this.frame.element;
  }

  get items() {
    return this.frame.grid.items;
  }

  update(state, previous) {
    this.#permission = state.permission;
    this.permission.update(state.permission);
    const granted = state.permission === 'granted';
    const wasGranted = previous?.permission === 'granted';
    const runEnded = previous?.backup.running && !state.backup.running;
    const otherAccount = previous && previous.account !== state.account;
    if (granted && (!wasGranted || runEnded || otherAccount)) this.#stale = true;
    if (otherAccount) {
      // What is backed up is the account's: the previous account's marks must not show meanwhile.
      this.#generation += 1;
      this.#loaded = false;
      this.#loading = false;
      this.#all = [];
      this.#saved = 0;
      this.#applyFilter(false);
    }
    if (!granted) {
      this.#generation += 1;
      this.#loaded = false;
      this.#loading = false;
      if (this.#all.length) {
        this.#all = [];
        this.#saved = 0;
        this.#applyFilter(false);
      }
    }
    if (this.active && this.#stale) this.load();
    else this.#render();
  }

  activate() {
    this.active = true;
    if (this.#permission === 'granted' && (!this.#loaded || this.#stale) && !this.#loading) this.load();
    else this.#render();
  }

  deactivate() {
    this.active = false;
  }

  async load() {
    if (this.#permission !== 'granted') {
      this.#render();
      return;
    }
    const generation = ++this.#generation;
    this.#stale = false;
    this.#loading = true;
    this.#error = '';
    this.#render();
    try {
      const reply = await call('local.list');
      if (generation !== this.#generation) return;
      this.#all = (Array.isArray(reply) ? reply : []).map(readItem).filter(Boolean);
      this.#saved = this.#all.reduce((n, item) => n + (item.sha ? 1 : 0), 0);
      this.#loaded = true;
    } catch (error) {
      if (generation !== this.#generation) return;
      this.#error = errorText(error);
    }
    this.#loading = false;
    this.#applyFilter(this.#loaded);
    this.#render();
  }

  #setFilter(filter) {
    if (this.#filter === filter) return;
    this.#filter = filter;
    this.allChip.setAttribute('aria-pressed', String(filter === 'all'));
    this.pendingChip.setAttribute('aria-pressed', String(filter === 'pending'));
    this.#applyFilter(false);
    this.#render();
  }

  #applyFilter(keepScroll) {
    const items = this.#filter === 'pending' ? this.#all.filter((item) => !item.sha) : this.#all;
    this.frame.grid.setItems(items, { keepScroll });
    this.viewer.refresh();
  }

  #render() {
    const frame = this.frame;
    frame.setSubtitle(this.#loaded && this.#all.length
      ? `${plural(this.#all.length, ITEMS)} · ${formatCount(this.#saved)} скопировано`
      : '');
    frame.refresh.disabled = this.#permission !== 'granted' || this.#loading;
    this.filters.hidden = !this.#loaded || this.#all.length === 0;
    if (this.#permission !== 'granted') {
      frame.showNotice({
        symbol: 'computer',
        title: 'Фото с компьютера появятся здесь',
        text: 'Когда вы разрешите Lumisafe читать папки с фото.',
        tone: 'muted',
      });
    } else if (this.#error) {
      frame.showNotice({ symbol: 'warning', title: 'Не удалось получить список фото', text: this.#error,
        action: () => this.load(), actionLabel: 'Попробовать ещё раз', tone: 'warn' });
    } else if (!this.#loaded) {
      frame.showLoading('Ищу фото и видео на компьютере…');
    } else if (this.#all.length === 0) {
      frame.showNotice({ symbol: 'photo', title: 'Здесь пока пусто',
        text: 'В папках, которые читает Lumisafe, нет ни фото, ни видео.' });
    } else if (this.items.length === 0) {
      frame.showNotice({ symbol: 'check', title: 'Всё уже на сервере',
        text: 'Каждое фото и видео с этого компьютера скопировано.', tone: 'ok',
        action: () => this.#setFilter('all'), actionLabel: 'Показать все' });
    } else {
      frame.showGrid();
    }
  }

  #open(index) {
    const item = this.items[index];
    if (!item) return;
    if (item.video) {
      this.#openVideo(item);
      return;
    }
    this.viewer.open(this.#viewerSource(), index);
  }

  #openVideo(item) {
    call('local.open', { lid: item.lid }).then(
      () => toast('Видео откроется в плеере'),
      (error) => toast(errorText(error), { error: true }));
  }

  #viewerSource() {
    return {
      count: () => this.items.length,
      describe: (index) => {
        const item = this.items[index];
        const details = [formatDate(item.taken, item.takenOffset)];
        if (item.bytes) details.push(formatBytes(item.bytes));
        details.push(item.sha ? 'скопировано на сервер' : 'ещё не скопировано');
        return {
          title: item.file,
          hint: item.path,
          details: details.join(' · '),
          preview: localPicture('lthumb', item),
          full: localPicture('lorig', item),
          video: false,
          actions: item.video
            ? [{ label: 'Открыть в плеере', icon: 'open', primary: true, run: () => this.#openVideo(item) }]
            : [],
        };
      },
      onClose: (index) => this.frame.grid.focusIndex(index),
    };
  }
}
