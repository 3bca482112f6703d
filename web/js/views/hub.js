// What is on the hub, newest first, fetched in pages as the user scrolls; an original can be saved
// into the Downloads folder, and the whole library brought back into a folder.

import { call, errorText } from '../bridge.js';
import { h } from '../dom.js';
import { formatBytes, formatDate, plural } from '../format.js';
import { icon } from '../icons.js';
import { toast } from '../toast.js';
import { GalleryFrame } from '../gallery/frame.js';
import { fetchAccount } from '../hub/account.js';
import { HubPhotos } from '../hub/photos.js';
import { NO_CONNECTION } from '../hub/request.js';
import { RestorePanel } from './restore.js';

const FILES = ['файл', 'файла', 'файлов'];

export const hubPicture = (kind, item) => `${kind}/${encodeURIComponent(item.sha)}`;

const isVideo = (item) => item.mime.startsWith('video/');

function describe(item) { return `${item.name}, ${formatDate(item.taken, item.takenOffset)}`; }

function decorate(badges, item) {
  const key = isVideo(item) ? 'v' : 'p';
  if (badges.dataset.key === key) return;
  badges.dataset.key = key;
  badges.replaceChildren(isVideo(item) ? h('span', { class: 'badge badge-video' }, icon('play')) : '');
}

export class HubView {
  #stale = true;
  #account = null;

  constructor({ viewer, navigate }) {
    this.viewer = viewer;
    this.navigate = navigate;
    this.photos = new HubPhotos((change) => this.#changed(change));
    this.frame = new GalleryFrame({
      id: 'hub',
      title: 'На сервере',
      label: 'Фото и видео на сервере',
      grid: {
        pictureUrl: (item) => hubPicture('thumb', item),
        describe,
        decorate,
        onOpen: (index) => this.viewer.open(this.#viewerSource(), index),
        onNearEnd: () => this.photos.more(),
      },
    });
    this.frame.refresh.addEventListener('click', () => this.load());
    this.restore = new RestorePanel();
    this.frame.tools.prepend(this.restore.start);
    this.frame.extra.append(this.restore.element);
    this.usage = h('div', { class: 'usage', hidden: true }, h('div', { class: 'usage-fill' }));
    this.frame.element.querySelector('.view-heading').append(this.usage);
    this.element = this.frame.element;
  }

  update(state, previous) {
    this.restore.update(state.restore);
    if (previous && previous.account !== state.account) {
      this.photos.reset();
      this.#account = null;
      this.#stale = true;
    }
    if (previous?.backup.running && !state.backup.running) this.#stale = true;
    if (this.active && this.#stale) this.load();
  }

  activate() {
    this.active = true;
    if (this.#stale) this.load();
    else this.#render();
  }

  deactivate() {
    this.active = false;
  }

  async load() {
    this.#stale = false;
    this.#loadAccount();
    await this.photos.reload();
  }

  async #loadAccount() {
    this.#account = await fetchAccount();
    this.#renderTotals();
  }

  #changed(change) {
    const grid = this.frame.grid;
    if (change.reset || change.first) grid.setItems(this.photos.items);
    else if (change.added) grid.appendItems(this.photos.items);
    this.viewer.refresh();
    this.#render();
  }

  #renderTotals() {
    const account = this.#account;
    const usage = this.usage;
    if (!account || account.error) {
      const { items, complete } = this.photos;
      this.frame.setSubtitle(complete && items.length ? plural(items.length, FILES) : '');
      usage.hidden = true;
      return;
    }
    let line = `${plural(account.photos, FILES)} · ${formatBytes(account.bytes)}`;
    if (account.quota) line += ` из ${formatBytes(account.quota)}`;
    this.frame.setSubtitle(line);
    usage.hidden = !account.quota;
    if (account.quota) {
      const share = Math.min(1, account.bytes / account.quota);
      usage.firstChild.style.width = `${share * 100}%`;
      usage.classList.toggle('usage-high', share >= 0.9);
      usage.setAttribute('role', 'meter');
      usage.setAttribute('aria-label', 'Место на сервере');
      usage.setAttribute('aria-valuemin', '0');
      usage.setAttribute('aria-valuemax', '100');
      usage.setAttribute('aria-valuenow', String(Math.round(share * 100)));
    }
  }

  #render() {
    const { photos, frame } = this;
    frame.refresh.disabled = photos.loading && photos.items.length === 0;
    if (photos.items.length === 0) {
      frame.setFooter(null);
      if (photos.error) {
        const offline = photos.status === 0;
        frame.showNotice({
          symbol: offline ? 'offline' : 'warning',
          title: offline ? 'Сервер недоступен' : 'Не удалось получить список',
          text: offline && photos.error === NO_CONNECTION
            ? 'Нет связи с сервером. Проверьте подключение к сети и попробуйте ещё раз.'
            : photos.error,
          action: () => this.load(),
          actionLabel: 'Попробовать ещё раз',
          tone: 'warn',
        });
      } else if (photos.loading || !photos.started) {
        frame.showLoading('Загружаю список с сервера…');
      } else {
        frame.showNotice({
          symbol: 'cloud',
          title: 'На сервере пока ничего нет',
          text: 'Фото и видео появятся здесь, как только Lumisafe их скопирует.',
          action: () => this.navigate('backup'),
          actionLabel: 'К копированию',
        });
      }
      return;
    }
    frame.showGrid();
    if (photos.loading) {
      frame.setFooter([h('span', { class: 'spinner spinner-small', 'aria-hidden': 'true' }), h('span', { text: 'Загружаю ещё…' })]);
    } else if (photos.error) {
      frame.setFooter([h('span', { text: photos.error }),
        h('button', { type: 'button', class: 'link-button', onclick: () => this.photos.more(), text: 'Повторить' })]);
    } else {
      frame.setFooter(null);
    }
    if (!this.#account || this.#account.error) this.#renderTotals();
  }

  async #save(item) {
    try {
      await call('photo.save', { sha: item.sha, name: item.name });
      toast(`«${item.name}» сохранён в папку «Загрузки»`);
    } catch (error) {
      toast(errorText(error), { error: true });
    }
  }

  #viewerSource() {
    const items = () => this.photos.items;
    return {
      count: () => items().length,
      describe: (index) => {
        const item = items()[index];
        const details = [formatDate(item.taken, item.takenOffset)];
        if (item.size) details.push(formatBytes(item.size));
        if (item.device) details.push(item.device);
        return {
          title: item.name,
          details: details.join(' · '),
          preview: hubPicture('thumb', item),
          full: hubPicture('orig', item),
          video: isVideo(item),
          fallbackNote: 'Этот снимок нельзя показать здесь целиком. Сохраните оригинал, чтобы открыть его.',
          actions: [{ label: 'Сохранить в «Загрузки»', icon: 'download', primary: true, run: () => this.#save(item) }],
        };
      },
      onIndex: (index) => {
        if (index >= items().length - 5) this.photos.more();
      },
      onClose: (index) => this.frame.grid.focusIndex(index),
    };
  }
}

