// One picture at a time over the whole window. The small picture the grid already loaded is shown at
// once and the large one replaces it when it arrives; arrows move through the gallery.

import { h, setText } from '../dom.js';
import { formatCount } from '../format.js';
import { icon } from '../icons.js';

export class Viewer {
  #source = null;
  #index = 0;
  #fallbackNote = '';

  constructor() {
    this.preview = h('img', { class: 'viewer-preview', alt: '' });
    this.full = h('img', { class: 'viewer-full', alt: '' });
    this.video = h('video', { class: 'viewer-video', controls: true, preload: 'metadata', hidden: true });
    this.problem = h('p', { class: 'viewer-problem', hidden: true });
    this.title = h('h2', { class: 'viewer-title', id: 'viewer-title' });
    this.details = h('p', { class: 'viewer-details' });
    this.actions = h('div', { class: 'viewer-actions' });
    this.position = h('span', { class: 'viewer-position' });
    this.prev = h('button', { class: 'viewer-nav viewer-prev', type: 'button', 'aria-label': 'Предыдущее', onclick: () => this.step(-1) }, icon('left'));
    this.next = h('button', { class: 'viewer-nav viewer-next', type: 'button', 'aria-label': 'Следующее', onclick: () => this.step(1) }, icon('right'));
    this.closeButton = h('button', { class: 'icon-button viewer-close', type: 'button', 'aria-label': 'Закрыть', onclick: () => this.close() }, icon('close'));
    this.stage = h('div', { class: 'viewer-stage' }, this.preview, this.full, this.video, this.problem, this.prev, this.next);
    this.dialog = h('dialog', { class: 'viewer', 'aria-labelledby': 'viewer-title' },
      h('header', { class: 'viewer-bar' },
        h('div', { class: 'viewer-heading' }, this.title, this.details),
        this.position, this.closeButton),
      this.stage,
      h('footer', { class: 'viewer-footer' }, this.actions),
      h('div', { class: 'toasts', role: 'status', 'aria-live': 'polite' }));
    this.full.addEventListener('load', () => this.#loaded());
    this.full.addEventListener('error', () => this.#failed());
    this.dialog.addEventListener('keydown', (event) => {
      if (event.target instanceof HTMLVideoElement) return;
      if (event.key === 'ArrowLeft') this.step(-1);
      else if (event.key === 'ArrowRight') this.step(1);
      else return;
      event.preventDefault();
    });
    this.dialog.addEventListener('close', () => {
      this.video.pause();
      this.video.removeAttribute('src');
      const source = this.#source;
      this.#source = null;
      source?.onClose?.(this.#index);
    });
    document.body.append(this.dialog);
  }

  // source: { count(), describe(index) → {title, hint, details, preview, full, video, actions, fallbackNote},
  //           onIndex(index), onClose(index) }
  open(source, index) {
    this.#source = source;
    if (!this.dialog.open) this.dialog.showModal();
    this.show(index);
    this.closeButton.focus();
  }

  close() {
    if (this.dialog.open) this.dialog.close();
  }

  step(delta) {
    if (!this.#source) return;
    const target = this.#index + delta;
    if (target >= 0 && target < this.#source.count()) this.show(target);
  }

  // Called when the gallery behind grew or changed, so that the arrows and the counter stay right.
  refresh() {
    if (!this.#source) return;
    const count = this.#source.count();
    if (count === 0) this.close();
    else this.#updateNavigation();
  }

  show(index) {
    const source = this.#source;
    this.#index = index;
    const view = source.describe(index);
    setText(this.title, view.title);
    this.title.title = view.hint ?? '';
    setText(this.details, view.details);
    this.problem.hidden = true;
    this.stage.classList.remove('ready');
    this.stage.classList.toggle('is-video', Boolean(view.video));
    this.#fallbackNote = view.fallbackNote ?? '';
    this.preview.src = view.preview;
    this.video.hidden = !view.video;
    this.full.hidden = Boolean(view.video);
    if (view.video) {
      this.full.removeAttribute('src');
      this.video.src = view.full;
      this.stage.classList.add('ready');
    } else {
      this.video.pause();
      this.video.removeAttribute('src');
      this.full.src = view.full;
      if (this.full.complete && this.full.naturalWidth > 0) this.#loaded();
    }
    // The buttons of the previous picture go; one of them may hold the keyboard, which would then fall
    // to the page behind the dialog, out of reach of the arrows. Its successor takes it over.
    const focusedAction = [...this.actions.children].indexOf(document.activeElement);
    this.actions.replaceChildren(...(view.actions ?? []).map((action) => this.#actionButton(action)));
    if (focusedAction >= 0) {
      (this.actions.children[focusedAction] ?? this.actions.lastElementChild ?? this.closeButton).focus();
    }
    this.#updateNavigation();
    source.onIndex?.(index);
  }

  #updateNavigation() {
    const count = this.#source.count();
    const focused = document.activeElement;
    this.prev.disabled = this.#index <= 0;
    this.next.disabled = this.#index >= count - 1;
    // A disabled button loses the keyboard: at either end it moves to the arrow that still leads on.
    for (const [arrow, other] of [[this.prev, this.next], [this.next, this.prev]]) {
      if (arrow.disabled && arrow === focused) (other.disabled ? this.closeButton : other).focus();
    }
    setText(this.position, `${formatCount(this.#index + 1)} из ${formatCount(count)}`);
  }

  #actionButton(action) {
    const button = h('button', { class: action.primary ? 'button button-primary' : 'button', type: 'button' },
      icon(action.icon), h('span', { text: action.label }));
    const index = this.#index;
    // Busy buttons stay focusable: disabling the focused button would drop the keyboard out of the viewer.
    button.addEventListener('click', async () => {
      if (button.getAttribute('aria-disabled') === 'true') return;
      button.setAttribute('aria-disabled', 'true');
      button.classList.add('busy');
      try {
        await action.run(index);
      } finally {
        button.removeAttribute('aria-disabled');
        button.classList.remove('busy');
      }
    });
    return button;
  }

  #loaded() {
    this.stage.classList.add('ready');
  }

  #failed() {
    if (!this.full.getAttribute('src')) return;
    // The large picture is not available (or not displayable here); the small one stays.
    this.problem.hidden = false;
    setText(this.problem, this.#fallbackNote || 'Не удалось показать снимок');
  }
}
