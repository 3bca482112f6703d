// Appearance, the folders being backed up, the server and the account: the theme and the accent colour take
// effect at once; the folders are changed in the application's own consent dialog; the server is checked by
// the application before it is kept; signing out.

import { call, errorText, haptic } from '../bridge.js';
import { h, setText, uniqueId } from '../dom.js';
import { formatBytes, plural } from '../format.js';
import { icon } from '../icons.js';
import { toast } from '../toast.js';
import { fetchAccount } from '../hub/account.js';
import { applyAccent, choose } from '../theme.js';

const THEMES = [
  ['light', 'Светлая'],
  ['dark', 'Тёмная'],
  ['system', 'Как в системе'],
];

const ACCENTS = [
  ['#e0407a', 'Малиновый'],
  ['#e5533d', 'Коралловый'],
  ['#e08a1e', 'Янтарный'],
  ['#2f9e6a', 'Зелёный'],
  ['#1f9bb0', 'Бирюзовый'],
  ['#3a6fe0', 'Синий'],
  ['#7a5ae0', 'Фиолетовый'],
  ['#6b7280', 'Графитовый'],
];

function radioGroup(name, label, options, onChange) {
  const inputs = options.map(([value, title, swatch]) => {
    const input = h('input', { type: 'radio', name, value, class: 'visually-hidden-input' });
    input.addEventListener('change', () => input.checked && onChange(value));
    const face = swatch
      ? h('span', { class: 'swatch', 'data-color': value })
      : h('span', { class: 'option-face', text: title });
    return { input, element: h('label', { class: swatch ? 'option option-swatch' : 'option', title }, input, face,
      swatch ? h('span', { class: 'visually-hidden', text: title }) : '') };
  });
  const group = h('div', { class: `options options-${name}`, role: 'radiogroup', 'aria-label': label },
    ...inputs.map((i) => i.element));
  return { group, inputs };
}

function field(label, input, hint) {
  input.id = uniqueId('field');
  return h('div', { class: 'field' }, h('label', { for: input.id, text: label }), input, hint);
}

export class SettingsView {
  #hub = null;
  #account = null;
  #active = false;
  #generation = 0;

  constructor() {
    this.theme = radioGroup('theme', 'Тема', THEMES, (value) => this.#choose('theme', value));
    this.accents = radioGroup('accent', 'Цвет акцента', ACCENTS.map(([value, title]) => [value, title, true]),
      (value) => this.#choose('accent', value));
    for (const { element } of this.accents.inputs) {
      const swatch = element.querySelector('.swatch');
      swatch.style.background = swatch.dataset.color;
    }
    this.custom = h('input', { type: 'color', class: 'color-input', 'aria-label': 'Свой цвет акцента' });
    // The colour follows the chooser live; it is stored once the user settles on it.
    this.custom.addEventListener('input', () => applyAccent(this.custom.value));
    this.custom.addEventListener('change', () => this.#choose('accent', this.custom.value));

    this.folders = h('ul', { class: 'folder-list', 'aria-label': 'Папки для копирования' });
    this.noFolders = h('p', { class: 'folder-none', text: 'Папки не выбраны: Lumisafe пока ничего не копирует.' });
    this.changeFolders = h('button', { type: 'button', class: 'button', onclick: () => this.#changeFolders() },
      'Изменить…');
    this.foldersHint = h('p', { class: 'folder-hint', hidden: true, text: 'Выберите папки в окне Lumisafe.' });

    this.hubAddress = h('p', { class: 'server-address' });
    this.hubPin = h('p', { class: 'server-fingerprint' });
    this.hubChange = h('button', { type: 'button', class: 'button', onclick: () => this.#openHubForm() },
      'Изменить сервер…');
    this.hubUrl = h('input', { type: 'url', name: 'hub', autocomplete: 'url', inputmode: 'url', autocapitalize: 'off',
      spellcheck: 'false', placeholder: 'https://photos.example.org' });
    this.hubFingerprint = h('input', { type: 'text', name: 'fingerprint', autocomplete: 'off', autocapitalize: 'off',
      spellcheck: 'false', class: 'input-mono' });
    this.hubError = h('p', { class: 'form-error', role: 'alert', hidden: true });
    this.hubSignOutHint = h('p', { class: 'field-hint', text: 'С другим сервером нужно будет войти снова.' });
    this.hubSave = h('button', { type: 'submit', class: 'button button-primary', text: 'Сохранить' });
    this.hubCancel = h('button', { type: 'button', class: 'button', text: 'Отмена', onclick: () => this.#closeHubForm() });
    this.hubForm = h('form', { class: 'server-form', novalidate: true, hidden: true, 'aria-label': 'Другой сервер',
      onsubmit: (event) => this.#onHubSubmit(event) },
      field('Адрес сервера', this.hubUrl),
      field('Отпечаток сертификата', this.hubFingerprint,
        h('p', { class: 'field-hint', text: 'Необязательно. 64 шестнадцатеричные цифры SHA\u2011256, двоеточия можно '
          + 'оставить. Не нужен, если сертификат сервера выдан признанным центром.' })),
      this.hubSignOutHint,
      this.hubError,
      h('div', { class: 'folder-actions' }, this.hubSave, this.hubCancel));

    this.account = h('p', { class: 'account-email' });
    this.totals = h('p', { class: 'account-totals' });
    this.logout = h('button', { type: 'button', class: 'button button-danger', onclick: () => this.#signOut() },
      icon('logout'), h('span', { text: 'Выйти' }));

    this.element = h('section', { class: 'view view-settings', 'aria-labelledby': 'settings-title' },
      h('header', { class: 'view-header' }, h('div', {}, h('h1', { id: 'settings-title', text: 'Настройки' }))),
      h('div', { class: 'view-body view-body-narrow' },
        h('section', { class: 'card settings-card', 'aria-labelledby': 'appearance-title' },
          h('h2', { id: 'appearance-title', class: 'card-title', text: 'Оформление' }),
          h('div', { class: 'setting' }, h('span', { class: 'setting-label', text: 'Тема' }), this.theme.group),
          h('div', { class: 'setting' }, h('span', { class: 'setting-label', text: 'Цвет акцента' }),
            h('div', { class: 'accent-row' }, this.accents.group,
              h('label', { class: 'option option-swatch option-custom', title: 'Свой цвет' }, this.custom)))),
        h('section', { class: 'card settings-card', 'aria-labelledby': 'folders-title' },
          h('h2', { id: 'folders-title', class: 'card-title', text: 'Папки' }),
          h('p', { class: 'folder-lead', text: 'Lumisafe копирует фото и видео из этих папок.' }),
          this.folders, this.noFolders,
          h('div', { class: 'folder-actions' }, this.changeFolders, this.foldersHint)),
        h('section', { class: 'card settings-card', 'aria-labelledby': 'server-title' },
          h('h2', { id: 'server-title', class: 'card-title', text: 'Сервер' }),
          h('div', { class: 'server-text' }, this.hubAddress, this.hubPin),
          h('div', { class: 'folder-actions' }, this.hubChange),
          this.hubForm),
        h('section', { class: 'card settings-card', 'aria-labelledby': 'account-title' },
          h('h2', { id: 'account-title', class: 'card-title', text: 'Аккаунт' }),
          h('div', { class: 'account-row' },
            h('div', { class: 'account-avatar' }, icon('server')),
            h('div', { class: 'account-text' }, this.account, this.totals),
            this.logout))));
  }

  // `shown` holds the appearance the page actually shows (a fresh choice included).
  update(state, shown) {
    setText(this.account, state.account ?? '');
    // The totals are the signed-in account's: another account's are never left on show.
    if (state.account !== this.#account) {
      this.#account = state.account;
      this.#generation += 1;
      setText(this.totals, '');
      if (this.#active) this.#loadTotals();
    }
    this.#showFolders(state.folders);
    this.#showHub(state.hub, state.account);
    for (const { input } of this.theme.inputs) input.checked = input.value === shown.theme;
    this.#showAccent(shown.accent);
  }

  #showHub(hub, account) {
    this.#hub = hub;
    setText(this.hubAddress, hub ? hub.url : 'Сервер не настроен');
    setText(this.hubPin, !hub ? '' : hub.fingerprint
      ? `Отпечаток сертификата: ${hub.fingerprint}` : 'Сертификат проверяется признанными центрами');
    this.hubPin.hidden = !hub;
    this.hubSignOutHint.hidden = !account;
  }

  #openHubForm() {
    this.hubUrl.value = this.#hub?.url ?? '';
    this.hubFingerprint.value = this.#hub?.fingerprint ?? '';
    this.#showHubError('');
    this.hubForm.hidden = false;
    this.hubChange.hidden = true;
    this.hubUrl.focus();
  }

  #closeHubForm() {
    this.hubForm.hidden = true;
    this.hubChange.hidden = false;
    this.#showHubError('');
  }

  #showHubError(message) {
    setText(this.hubError, message);
    this.hubError.hidden = message === '';
  }

  async #onHubSubmit(event) {
    event.preventDefault();
    if (this.hubSave.disabled) return;
    this.#showHubError('');
    this.hubSave.disabled = true;
    setText(this.hubSave, 'Проверяю…');
    try {
      // The application reaches the server first; what it keeps comes back in the pushed state.
      await call('hub.set', { url: this.hubUrl.value, fingerprint: this.hubFingerprint.value });
      this.#closeHubForm();
      toast('Сервер сохранён');
    } catch (error) {
      const text = errorText(error);
      this.#showHubError(text);
      (/^(Отпечаток|Сертификат)/.test(text) ? this.hubFingerprint : this.hubUrl).focus();
    } finally {
      this.hubSave.disabled = false;
      setText(this.hubSave, 'Сохранить');
    }
  }

  #showFolders(folders) {
    const listed = [...this.folders.children].map((item) => item.textContent);
    if (listed.length !== folders.length || listed.some((folder, i) => folder !== folders[i])) {
      this.folders.replaceChildren(...folders.map((folder) => h('li', { class: 'folder', title: folder, text: folder })));
      this.foldersHint.hidden = true;
    }
    this.folders.hidden = folders.length === 0;
    this.noFolders.hidden = folders.length > 0;
  }

  async #changeFolders() {
    if (this.changeFolders.disabled) return;
    this.changeFolders.disabled = true;
    try {
      // The dialog answers later, through the pushed state.
      await call('folders.change');
      this.foldersHint.hidden = false;
    } catch (error) {
      toast(errorText(error), { error: true });
    } finally {
      this.changeFolders.disabled = false;
    }
  }

  #showAccent(accent) {
    let preset = false;
    for (const { input } of this.accents.inputs) {
      input.checked = input.value === accent;
      preset ||= input.checked;
    }
    this.custom.value = accent;
    this.custom.parentElement.classList.toggle('selected', !preset);
  }

  activate() {
    this.#active = true;
    this.#loadTotals();
  }

  async #loadTotals() {
    const generation = ++this.#generation;
    setText(this.totals, '');
    const account = await fetchAccount();
    if (generation !== this.#generation) return;  // asked for an account that is no longer signed in
    if (account.error) {
      setText(this.totals, account.error);
      return;
    }
    let line = `На сервере ${plural(account.photos, ['файл', 'файла', 'файлов'])}, ${formatBytes(account.bytes)}`;
    if (account.quota) line += ` из ${formatBytes(account.quota)}`;
    setText(this.totals, line);
  }

  deactivate() {
    this.#active = false;
  }

  #choose(key, value) {
    haptic();
    if (key === 'accent') this.#showAccent(value);
    choose(key, value).catch((error) => toast(errorText(error), { error: true }));
  }

  async #signOut() {
    this.logout.disabled = true;
    try {
      await call('account.logout');
    } catch (error) {
      toast(errorText(error), { error: true });
    } finally {
      this.logout.disabled = false;
    }
  }
}
