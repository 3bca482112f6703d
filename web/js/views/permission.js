// The call to let Lumisafe read the photo folders, shown wherever the missing permission stops
// something the user wants.

import { call, errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { icon } from '../icons.js';
import { toast } from '../toast.js';

const WORDING = {
  unknown: {
    title: 'Разрешите доступ к фото',
    text: 'Lumisafe копирует фото и видео из папок на этом компьютере и без вашего разрешения их не читает. '
      + 'Вы увидите, какие папки он будет читать, и сможете выбрать другие.',
  },
  denied: {
    title: 'Нет доступа к фото',
    text: 'Доступ к папкам с фото запрещён, или их не удаётся открыть. Пока это так, Lumisafe ничего не копирует '
      + 'и не показывает фото с этого компьютера.',
  },
};

export class PermissionPanel {
  #asking = false;

  constructor() {
    this.title = h('h2', { class: 'permission-title' });
    this.text = h('p', { class: 'permission-text' });
    this.button = h('button', { type: 'button', class: 'button button-primary', onclick: () => this.#ask() },
      'Разрешить доступ');
    this.hint = h('p', { class: 'permission-hint', hidden: true, text: 'Ответьте на вопрос в окне Lumisafe.' });
    this.element = h('section', { class: 'card permission', 'aria-live': 'polite' },
      h('div', { class: 'permission-icon' }, icon('lock')),
      h('div', { class: 'permission-body' }, this.title, this.text, h('div', { class: 'permission-actions' }, this.button, this.hint)));
  }

  update(permission) {
    const wording = WORDING[permission];
    this.element.hidden = !wording;
    if (!wording) {
      this.hint.hidden = true;
      return;
    }
    this.element.dataset.permission = permission;
    setText(this.title, wording.title);
    setText(this.text, wording.text);
  }

  async #ask() {
    if (this.#asking) return;
    this.#asking = true;
    this.button.disabled = true;
    try {
      await call('perm.request');
      this.hint.hidden = false;
    } catch (error) {
      toast(errorText(error), { error: true });
    } finally {
      this.#asking = false;
      this.button.disabled = false;
    }
  }
}
