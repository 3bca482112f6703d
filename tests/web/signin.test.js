// Signing in and registering: the application's refusals are shown exactly as they come, and the
// pushed state is what opens the application.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { eventually, screenshot, startBrowser } from './support/browser.js';
import { deferred, refuse } from './support/fake-app.js';
import { snapshot } from './support/snapshot.js';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const signedOut = snapshot({ account: null });

async function fill(page, fields) {
  for (const [label, value] of Object.entries(fields)) await page.getByLabel(label, { exact: true }).fill(value);
}

test('without a hub the page asks for its address, and the pushed state opens the sign-in form', async () => {
  const { page, app, close } = await browser.open({
    state: snapshot({ account: null, hubReady: false }),
    setup: (fake) => {
      fake.handlers['hub.set'] = ({ url }) => (url.startsWith('https://')
        ? null : refuse('Адрес сервера должен начинаться с https://'));
    },
  });
  await page.getByRole('heading', { name: 'Сервер не настроен' }).waitFor();
  assert.equal(await page.locator('.auth-form').isVisible(), false);
  await screenshot(page, 'signin-no-hub');

  // The application's refusal is shown as it comes, and nothing is signed in meanwhile.
  await fill(page, { 'Адрес сервера': 'http://photos.example.org' });
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await eventually(async () => assert.equal(await page.getByRole('alert').textContent(),
    'Адрес сервера должен начинаться с https://'));
  assert.deepEqual(app.callsOf('hub.set'), [{ url: 'http://photos.example.org', fingerprint: '' }]);
  assert.equal(await page.getByRole('button', { name: 'Сохранить' }).isEnabled(), true);
  await screenshot(page, 'signin-no-hub-refused');

  // Both fields go as typed: the application trims them and takes the colons out.
  const fingerprint = ' AB:CD:' + 'ef:'.repeat(29) + 'EF ';
  await fill(page, { 'Адрес сервера': 'https://photos.example.org:8443', 'Отпечаток сертификата': fingerprint });
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await eventually(() => assert.deepEqual(app.callsOf('hub.set')[1],
    { url: 'https://photos.example.org:8443', fingerprint }));
  assert.deepEqual(app.callsOf('account.login'), []);

  await app.push(snapshot({ account: null, hubReady: true }));
  await page.getByRole('button', { name: 'Войти' }).waitFor();
  assert.equal(await page.getByRole('heading', { name: 'Сервер не настроен' }).isVisible(), false);
  await close();
});

// The application reaches the server before it keeps it: while it does, the form waits; a fingerprint that
// does not match comes back with the server's own, and the fingerprint is where the user goes to fix it.
test('the server is checked before it is kept, and a wrong fingerprint is answered with the right one', async () => {
  const actual = '3f'.repeat(32);
  const answers = [];
  const { page, app, close } = await browser.open({
    state: snapshot({ account: null, hubReady: false, hub: null }),
    setup: (fake) => {
      fake.handlers['hub.set'] = () => {
        const answer = deferred();
        answers.push(answer);
        return answer.promise;
      };
    },
  });
  await page.getByRole('heading', { name: 'Сервер не настроен' }).waitFor();
  const typo = `${actual.slice(0, 40)}0${actual.slice(41)}`;
  await fill(page, { 'Адрес сервера': 'https://photos.example.org', 'Отпечаток сертификата': typo });
  await page.getByRole('button', { name: 'Сохранить' }).click();
  const checking = page.getByRole('button', { name: 'Проверяю…' });
  await checking.waitFor();
  assert.equal(await checking.isDisabled(), true);
  await page.getByLabel('Отпечаток сертификата', { exact: true }).press('Enter');
  assert.equal(app.callsOf('hub.set').length, 1, 'a check under way is not sent twice');

  const refusal = `Отпечаток не совпадает с сертификатом сервера: ${actual}`;
  answers[0].resolve(refuse(refusal));
  await eventually(async () => assert.equal(await page.getByRole('alert').textContent(), refusal));
  assert.equal(await page.evaluate(() => document.activeElement?.name), 'fingerprint');
  assert.equal(await page.locator('.auth-form').isVisible(), false);
  await screenshot(page, 'signin-no-hub-wrong-fingerprint');

  // A server that cannot be reached is told in the application's words, and the address is to be fixed.
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await eventually(() => assert.equal(answers.length, 2));
  answers[1].resolve(refuse('Нет связи с сервером'));
  await eventually(async () => assert.equal(await page.getByRole('alert').textContent(), 'Нет связи с сервером'));
  assert.equal(await page.evaluate(() => document.activeElement?.name), 'hub');
  await close();
});

describe('a refused sign-in shows the text the application sent', () => {
  const refusals = [
    'Неверный логин или пароль',
    'Нет связи с сервером',
    'Слишком много попыток, подождите несколько минут',
    'Сервер ответил 502',
    // Markup in a message is text, never part of the page.
    'Сбой: <b id="injected">"кавычки"</b> & \\ обратная черта',
  ];
  for (const text of refusals) {
    test(text, async () => {
      const { page, app, close } = await browser.open({
        state: signedOut,
        setup: (fake) => {
          fake.handlers['account.login'] = () => refuse(text);
        },
      });
      await fill(page, { 'Логин': '  Anna@Example.org ', 'Пароль': ' секрет ' });
      await page.getByRole('button', { name: 'Войти' }).click();
      const alert = page.getByRole('alert');
      await eventually(async () => assert.equal(await alert.textContent(), text));
      // The application normalises the login itself; the page passes both fields as typed.
      assert.deepEqual(app.callsOf('account.login'), [{ login: '  Anna@Example.org ', password: ' секрет ' }]);
      assert.equal(await page.locator('#injected').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Войти' }).isEnabled(), true);
      if (text === refusals[0]) await screenshot(page, 'signin-refused');
      await close();
    });
  }
});

test('registration sends the invitation code and shows its refusal', async () => {
  const { page, app, close } = await browser.open({
    state: signedOut,
    setup: (fake) => {
      fake.handlers['account.register'] = () => refuse('Код не подошёл или устарел');
    },
  });
  await page.getByRole('tab', { name: 'Регистрация' }).click();
  await fill(page, { 'Логин': 'anna@example.org', 'Пароль': 'пароль 1', 'Пароль ещё раз': 'пароль 1', 'Код приглашения': 'INV-42' });
  await page.getByRole('button', { name: 'Создать аккаунт' }).click();
  await eventually(async () => assert.equal(await page.getByRole('alert').textContent(), 'Код не подошёл или устарел'));
  assert.deepEqual(app.callsOf('account.register'), [{ login: 'anna@example.org', password: 'пароль 1', invite: 'INV-42' }]);
  assert.deepEqual(app.callsOf('account.login'), []);
  await screenshot(page, 'signin-register-refused');
  await close();
});

test('what can be checked without the hub is checked before anything is sent', async () => {
  const cases = [
    { mode: 'Вход', fields: { 'Пароль': 'x' }, message: 'Введите логин' },
    { mode: 'Вход', fields: { 'Логин': 'anna' }, message: 'Введите пароль' },
    { mode: 'Регистрация', fields: { 'Логин': 'anna', 'Пароль': 'a', 'Пароль ещё раз': 'b', 'Код приглашения': 'c' }, message: 'Пароли не совпадают' },
    { mode: 'Регистрация', fields: { 'Логин': 'anna', 'Пароль': 'a', 'Пароль ещё раз': 'a' }, message: 'Введите код приглашения' },
  ];
  const { page, app, close } = await browser.open({ state: signedOut });
  for (const { mode, fields, message } of cases) {
    await page.reload();
    await page.getByRole('tab', { name: mode }).click();
    await fill(page, fields);
    await page.getByRole('button', { name: mode === 'Вход' ? 'Войти' : 'Создать аккаунт' }).click();
    await eventually(async () => assert.equal(await page.getByRole('alert').textContent(), message));
  }
  assert.deepEqual(app.calls.filter((call) => call.method.startsWith('account.')), []);
  await close();
});

test('a pending sign-in cannot be sent twice, and the pushed state opens the application', async () => {
  const answer = deferred();
  const { page, app, close } = await browser.open({
    state: signedOut,
    setup: (fake) => {
      fake.handlers['account.login'] = () => answer.promise;
    },
  });
  await fill(page, { 'Логин': 'anna@example.org', 'Пароль': 'секрет' });
  await page.getByLabel('Пароль', { exact: true }).press('Enter');
  const busy = page.getByRole('button', { name: 'Вхожу…' });
  await busy.waitFor();
  assert.equal(await busy.isDisabled(), true);
  await page.getByLabel('Пароль', { exact: true }).press('Enter');
  await screenshot(page, 'signin-pending');
  answer.resolve(null);
  await page.getByRole('button', { name: 'Войти' }).waitFor();
  assert.equal(app.callsOf('account.login').length, 1);
  assert.equal(await page.getByLabel('Пароль', { exact: true }).inputValue(), '');

  await app.push(snapshot({ account: 'anna@example.org' }));
  await page.getByRole('navigation', { name: 'Разделы' }).waitFor();
  await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
  assert.equal(await page.getByText('anna@example.org').first().isVisible(), true);
  await close();
});

test('after signing out the form is back on "Вход", with no password and no invitation code left', async () => {
  const { page, app, close } = await browser.open({ state: signedOut });
  await page.getByRole('tab', { name: 'Регистрация' }).click();
  await fill(page, { 'Логин': 'anna@example.org', 'Пароль': 'пароль 1', 'Пароль ещё раз': 'пароль 1', 'Код приглашения': 'INV-42' });
  await page.getByRole('button', { name: 'Показать пароль' }).click();
  await page.getByRole('button', { name: 'Создать аккаунт' }).click();
  await eventually(() => assert.equal(app.callsOf('account.register').length, 1));
  await app.push(snapshot({ account: 'anna@example.org' }));
  await page.getByRole('navigation', { name: 'Разделы' }).waitFor();

  await app.push(signedOut);
  await page.getByRole('button', { name: 'Войти' }).waitFor();
  assert.equal(await page.getByRole('tab', { name: 'Вход' }).getAttribute('aria-selected'), 'true');
  for (const label of ['Пароль ещё раз', 'Код приглашения']) {
    assert.equal(await page.getByLabel(label, { exact: true }).isVisible(), false, label);
  }
  const values = await page.locator('.auth-form input').evaluateAll((inputs) => inputs.map((input) => [input.name, input.value, input.type]));
  assert.deepEqual(values, [
    ['login', 'anna@example.org', 'text'],
    ['password', '', 'password'],
    ['repeat', '', 'password'],
    ['invite', '', 'text'],
  ]);
  await close();
});
