// Signing in, or creating an account with an invitation code. The application's answer to a failed
// attempt is shown exactly as it comes.

import { call, errorText } from '../bridge.js';
import { h, setText, uniqueId } from '../dom.js';
import { icon } from '../icons.js';

function field(label, input, hint) {
  const id = uniqueId('field');
  input.id = id;
  return h('div', { class: 'field' }, h('label', { for: id, text: label }), input, hint);
}

export class AuthView {
  #mode = 'login';
  #busy = false;

  constructor() {
    this.login = h('input', { type: 'text', name: 'login', autocomplete: 'username', inputmode: 'email',
      autocapitalize: 'off', spellcheck: 'false', placeholder: 'you@example.com' });
    this.password = h('input', { type: 'password', name: 'password', autocomplete: 'current-password' });
    this.repeat = h('input', { type: 'password', name: 'repeat', autocomplete: 'new-password' });
    this.invite = h('input', { type: 'text', name: 'invite', autocomplete: 'off', autocapitalize: 'off', spellcheck: 'false' });
    this.reveal = h('button', { type: 'button', class: 'field-reveal', 'aria-label': 'Показать пароль',
      'aria-pressed': 'false', onclick: () => this.#toggleReveal() }, icon('eye'));
    this.error = h('p', { class: 'form-error', role: 'alert', hidden: true });
    this.submit = h('button', { type: 'submit', class: 'button button-primary button-wide' });

    this.loginTab = h('button', { type: 'button', role: 'tab', class: 'segment', text: 'Вход',
      onclick: () => this.setMode('login') });
    this.registerTab = h('button', { type: 'button', role: 'tab', class: 'segment', text: 'Регистрация',
      onclick: () => this.setMode('register') });
    this.tabs = h('div', { class: 'segmented', role: 'tablist', 'aria-label': 'Вход или регистрация' },
      this.loginTab, this.registerTab);
    this.tabs.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      this.setMode(this.#mode === 'login' ? 'register' : 'login');
      (this.#mode === 'login' ? this.loginTab : this.registerTab).focus();
    });

    this.passwordField = field('Пароль', this.password);
    this.passwordField.classList.add('field-password');
    this.passwordField.append(this.reveal);
    this.repeatField = field('Пароль ещё раз', this.repeat);
    this.inviteField = field('Код приглашения', this.invite,
      h('p', { class: 'field-hint', text: 'Код выдаёт владелец сервера.' }));

    this.form = h('form', { class: 'auth-form', novalidate: true, onsubmit: (event) => this.#onSubmit(event) },
      this.tabs,
      field('Логин', this.login),
      this.passwordField,
      this.repeatField,
      this.inviteField,
      this.error,
      this.submit);

    // Without a hub nothing else can be done: the page asks for its address (and, for a certificate
    // the hub made itself, its fingerprint). The application reaches the hub with both before it keeps
    // them, and says what is wrong: a fingerprint that does not match comes back with the hub's own.
    this.hubUrl = h('input', { type: 'url', name: 'hub', autocomplete: 'url', inputmode: 'url', autocapitalize: 'off',
      spellcheck: 'false', placeholder: 'https://photos.example.org' });
    this.hubFingerprint = h('input', { type: 'text', name: 'fingerprint', autocomplete: 'off', autocapitalize: 'off',
      spellcheck: 'false', class: 'input-mono' });
    this.hubError = h('p', { class: 'form-error', role: 'alert', hidden: true });
    this.hubSubmit = h('button', { type: 'submit', class: 'button button-primary button-wide', text: 'Сохранить' });
    this.unconfigured = h('form', { class: 'auth-unconfigured', novalidate: true, 'aria-labelledby': 'hub-title',
      onsubmit: (event) => this.#onHubSubmit(event) },
      h('div', { class: 'notice-icon' }, icon('server')),
      h('h2', { id: 'hub-title', text: 'Сервер не настроен' }),
      h('p', { text: 'Укажите адрес своего сервера Lumisafe. Его и отпечаток сертификата сообщает владелец сервера.' }),
      field('Адрес сервера', this.hubUrl),
      field('Отпечаток сертификата', this.hubFingerprint,
        h('p', { class: 'field-hint', text: 'Необязательно. 64 шестнадцатеричные цифры SHA\u2011256, двоеточия можно '
          + 'оставить. Не нужен, если сертификат сервера выдан признанным центром.' })),
      this.hubError,
      this.hubSubmit);

    this.element = h('section', { class: 'auth', 'aria-labelledby': 'auth-title' },
      h('div', { class: 'auth-card' },
        h('div', { class: 'brand brand-large' }, h('span', { class: 'brand-mark' }, icon('backup')), 'Lumisafe'),
        h('h1', { id: 'auth-title', class: 'auth-title', text: 'Ваши фото — на вашем сервере' }),
        h('p', { class: 'auth-lead', text: 'Lumisafe бережно копирует фото и видео с этого компьютера '
          + 'на ваш собственный сервер. Пароль не покидает компьютер.' }),
        this.form,
        this.unconfigured));
    this.setMode('login');
  }

  update(state, previous) {
    this.form.hidden = !state.hubReady;
    this.unconfigured.hidden = state.hubReady;
    if (previous?.account) this.#afterSignOut();
  }

  // Whoever signs in next most likely has an account already; an invitation is good for one
  // account only, and no password outlives the session it opened.
  #afterSignOut() {
    for (const input of [this.password, this.repeat, this.invite]) input.value = '';
    if (this.password.type === 'text') this.#toggleReveal();
    this.setMode('login');
  }

  focus() {
    if (!this.form.hidden) this.login.focus();
    else this.hubUrl.focus();
  }

  async #onHubSubmit(event) {
    event.preventDefault();
    if (this.hubSubmit.disabled) return;
    setText(this.hubError, '');
    this.hubError.hidden = true;
    this.hubSubmit.disabled = true;
    setText(this.hubSubmit, 'Проверяю…');
    try {
      // The application pushes "hubReady" once the hub is taken up; the sign-in form follows from it.
      await call('hub.set', { url: this.hubUrl.value, fingerprint: this.hubFingerprint.value });
    } catch (error) {
      const text = errorText(error);
      setText(this.hubError, text);
      this.hubError.hidden = false;
      (/^(Отпечаток|Сертификат)/.test(text) ? this.hubFingerprint : this.hubUrl).focus();
    } finally {
      this.hubSubmit.disabled = false;
      setText(this.hubSubmit, 'Сохранить');
    }
  }

  setMode(mode) {
    this.#mode = mode;
    const register = mode === 'register';
    this.loginTab.setAttribute('aria-selected', String(!register));
    this.registerTab.setAttribute('aria-selected', String(register));
    this.loginTab.tabIndex = register ? -1 : 0;
    this.registerTab.tabIndex = register ? 0 : -1;
    this.repeatField.hidden = !register;
    this.inviteField.hidden = !register;
    this.password.autocomplete = register ? 'new-password' : 'current-password';
    this.#showError('');
    this.#renderSubmit();
  }

  #renderSubmit() {
    const register = this.#mode === 'register';
    const label = this.#busy ? (register ? 'Создаю аккаунт…' : 'Вхожу…') : (register ? 'Создать аккаунт' : 'Войти');
    setText(this.submit, label);
    this.submit.disabled = this.#busy;
    this.submit.classList.toggle('busy', this.#busy);
    this.form.setAttribute('aria-busy', String(this.#busy));
  }

  #toggleReveal() {
    const shown = this.password.type === 'text';
    for (const input of [this.password, this.repeat]) input.type = shown ? 'password' : 'text';
    this.reveal.setAttribute('aria-pressed', String(!shown));
    this.reveal.setAttribute('aria-label', shown ? 'Показать пароль' : 'Скрыть пароль');
    this.reveal.replaceChildren(icon(shown ? 'eye' : 'eyeOff'));
  }

  #showError(message, input) {
    setText(this.error, message);
    this.error.hidden = message === '';
    for (const element of [this.login, this.password, this.repeat, this.invite]) {
      element.toggleAttribute('aria-invalid', element === input);
      if (element === input) element.setAttribute('aria-describedby', this.error.id || (this.error.id = uniqueId('error')));
      else element.removeAttribute('aria-describedby');
    }
    input?.focus();
  }

  // Only what the user can fix before asking the hub; everything else is the hub's word.
  #check(register) {
    if (this.login.value.trim() === '') return ['Введите логин', this.login];
    if (this.password.value === '') return ['Введите пароль', this.password];
    if (register && this.repeat.value !== this.password.value) return ['Пароли не совпадают', this.repeat];
    if (register && this.invite.value.trim() === '') return ['Введите код приглашения', this.invite];
    return null;
  }

  async #onSubmit(event) {
    event.preventDefault();
    if (this.#busy) return;
    const register = this.#mode === 'register';
    const problem = this.#check(register);
    if (problem) {
      this.#showError(...problem);
      return;
    }
    this.#showError('');
    this.#busy = true;
    this.#renderSubmit();
    const args = { login: this.login.value, password: this.password.value };
    if (register) args.invite = this.invite.value;
    try {
      await call(register ? 'account.register' : 'account.login', args);
      // The application pushes the signed-in state; forget the password in the page meanwhile.
      this.password.value = '';
      this.repeat.value = '';
    } catch (error) {
      this.#showError(errorText(error), register && /код|ключ/i.test(errorText(error)) ? this.invite : this.password);
    } finally {
      this.#busy = false;
      this.#renderSubmit();
    }
  }
}
