// Appearance follows the settings at once and is sent to the application; signing out.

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

const appearance = (page) => page.evaluate(() => ({
  theme: document.documentElement.dataset.theme,
  accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
  background: getComputedStyle(document.body).backgroundColor,
}));

describe('the stored appearance is applied at start and the window is told', () => {
  const cases = [
    // [stored theme, the system's scheme, page theme, "theme" messages sent]
    ['dark', 'light', 'dark', [{ dark: true }]],
    ['light', 'dark', 'light', [{ dark: false }]],
    // "system" follows the system and leaves the window's own appearance alone.
    ['system', 'dark', 'dark', []],
    ['system', 'light', 'light', []],
    // Anything the page does not know reads as "system".
    ['sepia', 'dark', 'dark', []],
  ];
  for (const [theme, colorScheme, shown, sent] of cases) {
    test(`${theme} on a ${colorScheme} system`, async () => {
      const { page, app, close } = await browser.open({
        colorScheme,
        state: snapshot({ settings: { theme, accent: '#3a6fe0' } }),
      });
      await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
      const now = await appearance(page);
      assert.equal(now.theme, shown);
      assert.equal(now.accent, '#3a6fe0');
      // The background eases into the theme's colour.
      const background = shown === 'dark' ? 'rgb(19, 18, 21)' : 'rgb(245, 244, 242)';
      await eventually(async () => assert.equal((await appearance(page)).background, background));
      assert.deepEqual(app.callsOf('theme'), sent);
      await close();
    });
  }
});

const DARK_BACKGROUND = 'rgb(19, 18, 21)';
const LIGHT_BACKGROUND = 'rgb(245, 244, 242)';

describe('the page is painted in its theme from the first frame, before the first snapshot', () => {
  const cases = [
    // [case, the system's scheme, the theme stored in the previous start (null: first start), expected]
    ['a first start on a dark system', 'dark', null, DARK_BACKGROUND],
    ['a first start on a light system', 'light', null, LIGHT_BACKGROUND],
    ['a dark choice on a light system', 'light', 'dark', DARK_BACKGROUND],
    ['a light choice on a dark system', 'dark', 'light', LIGHT_BACKGROUND],
    ['a "system" choice on a dark system', 'dark', 'system', DARK_BACKGROUND],
  ];
  for (const [name, colorScheme, stored, background] of cases) {
    test(name, async () => {
      let answer = deferred();
      const { page, app, close } = await browser.open({
        colorScheme,
        state: snapshot({ settings: { theme: stored ?? 'system' } }),
        setup: (fake) => {
          if (stored === null) fake.handlers.state = () => answer.promise;
        },
      });
      if (stored !== null) {
        // The previous start: the application gives the stored theme, then the page starts again.
        await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
        app.handlers.state = () => answer.promise;
        await page.reload();
      }
      await page.waitForLoadState('load');
      await page.locator('.boot').waitFor();
      assert.equal((await appearance(page)).background, background);
      answer.resolve(app.state);
      await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
      assert.equal((await appearance(page)).background, background);
      answer = null;
      await close();
    });
  }
});

test('the theme of the first snapshot is applied without a fade; a later choice fades', async () => {
  const { page, close } = await browser.open({
    colorScheme: 'light',
    state: snapshot({ settings: { theme: 'dark' } }),
    setup: (app) => app.page.addInitScript(() => {
      window.__faded = [];
      document.addEventListener('transitionrun', (event) => {
        window.__faded.push(`${event.target.tagName} ${event.propertyName}`);
      });
    }),
  });
  await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
  // Half-way between the themes the text can hardly be read; not a frame of that is wanted.
  assert.equal((await appearance(page)).background, DARK_BACKGROUND);
  await page.waitForTimeout(400);
  assert.deepEqual(await page.evaluate(() => window.__faded), []);

  await page.goto(`${page.url().split('#')[0]}#settings`);
  await page.getByRole('radio', { name: 'Светлая' }).check({ force: true });
  await eventually(async () => assert.ok((await page.evaluate(() => window.__faded)).includes('BODY background-color')));
  await eventually(async () => assert.equal((await appearance(page)).background, LIGHT_BACKGROUND));
  await close();
});

test('a theme chosen in settings applies at once and is stored and sent', async () => {
  const { page, app, close } = await browser.open({ hash: '#settings', colorScheme: 'dark', state: snapshot({ settings: { theme: 'system' } }) });
  await page.getByRole('heading', { name: 'Оформление' }).waitFor();
  await screenshot(page, 'settings-dark-system');
  const steps = [
    ['Светлая', 'light', [{ dark: false }]],
    ['Тёмная', 'dark', [{ dark: false }, { dark: true }]],
    // Back to "system" after forcing: the window gets the system's appearance as it was at start.
    ['Как в системе', 'dark', [{ dark: false }, { dark: true }]],
    ['Светлая', 'light', [{ dark: false }, { dark: true }, { dark: false }]],
    ['Как в системе', 'dark', [{ dark: false }, { dark: true }, { dark: false }, { dark: true }]],
  ];
  const stored = [];
  for (const [label, shown, sent] of steps) {
    await page.getByRole('radio', { name: label }).check({ force: true });
    // Applied before the application has answered anything.
    assert.equal((await appearance(page)).theme, shown);
    stored.push({ key: 'theme', value: { 'Светлая': 'light', 'Тёмная': 'dark', 'Как в системе': 'system' }[label] });
    await eventually(() => assert.deepEqual(app.callsOf('set'), stored));
    assert.deepEqual(app.callsOf('theme'), sent);
  }
  await close();
});

test('an accent chosen in settings applies at once and survives snapshots older than the choice', async () => {
  const stored = deferred();
  const { page, app, close } = await browser.open({ hash: '#settings', state: snapshot(), setup: (fake) => {
    fake.handlers.set = () => stored.promise;
  } });
  await page.getByRole('heading', { name: 'Оформление' }).waitFor();
  await page.getByRole('radio', { name: 'Зелёный' }).check({ force: true });
  assert.equal((await appearance(page)).accent, '#2f9e6a');
  await eventually(() => assert.deepEqual(app.callsOf('set'), [{ key: 'accent', value: '#2f9e6a' }]));
  // A push taken before the application stored the choice does not flip the colour back.
  await app.push(snapshot());
  assert.equal((await appearance(page)).accent, '#2f9e6a');
  assert.equal(await page.getByRole('radio', { name: 'Зелёный' }).isChecked(), true);
  // Once the application has answered, pushed settings are followed again.
  stored.resolve(null);
  app.handlers.set = () => null;
  await eventually(async () => {
    await app.push(snapshot({ settings: { accent: '#7a5ae0' } }));
    assert.equal((await appearance(page)).accent, '#7a5ae0');
  });
  assert.equal(await page.getByRole('radio', { name: 'Фиолетовый' }).isChecked(), true);
  await eventually(async () => {
    const primary = await page.locator('.option input:checked + .swatch').evaluate((swatch) => getComputedStyle(swatch).backgroundColor);
    assert.equal(primary, 'rgb(122, 90, 224)');
  });
  await screenshot(page, 'settings-light');

  // A colour of one's own is stored once, when the chooser is closed on it.
  const before = app.callsOf('set').length;
  await page.getByLabel('Свой цвет акцента').fill('#a0522d');
  assert.equal((await appearance(page)).accent, '#a0522d');
  await eventually(() => assert.deepEqual(app.callsOf('set').slice(before), [{ key: 'accent', value: '#a0522d' }]));
  assert.equal(await page.locator('.options-accent input:checked').count(), 0);
  assert.match(await page.locator('.option-custom').getAttribute('class'), /selected/);
  await close();
});

describe('an accent the page cannot use falls back to the default', () => {
  for (const accent of ['red', '#12345', 'url(x)', '#e0407a; color: red', '']) {
    test(JSON.stringify(accent), async () => {
      const { page, close } = await browser.open({ state: snapshot({ settings: { accent } }) });
      await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
      assert.equal((await appearance(page)).accent, '#e0407a');
      await close();
    });
  }
});

test('light text on dark accents, dark text on light ones', async () => {
  const { page, app, close } = await browser.open({ state: snapshot({ settings: { accent: '#1f3a8a' } }) });
  const button = page.getByRole('button', { name: 'Скопировать сейчас' });
  await button.waitFor();
  assert.equal(await button.evaluate((b) => getComputedStyle(b).color), 'rgb(255, 255, 255)');
  await app.push(snapshot({ settings: { accent: '#f6e05e' } }));
  assert.equal(await button.evaluate((b) => getComputedStyle(b).color), 'rgb(23, 23, 26)');
  await close();
});

test('signing out goes through the application; its pushed state shows the sign-in form', async () => {
  const { page, app, close } = await browser.open({
    hash: '#settings',
    state: snapshot({ settings: { theme: 'dark' } }),
    setup: (fake) => fake.answerHub('GET', '/v1/me', { status: 200, json: { email: 'anna@example.org', photos: 1530, bytes: 7.25 * 1024 ** 3, quota: 0 } }),
  });
  await page.getByText('На сервере 1 530 файлов, 7,3 ГБ').waitFor();
  await page.waitForTimeout(300);
  await screenshot(page, 'settings-dark');
  await page.getByRole('button', { name: 'Выйти' }).click();
  await eventually(() => assert.equal(app.callsOf('account.logout').length, 1));
  await app.push(snapshot({ account: null, settings: { theme: 'dark' } }));
  await page.getByRole('button', { name: 'Войти' }).waitFor();
  await screenshot(page, 'signin-dark');
  await close();
});

const space = (text) => text.replace(/\u00a0/g, ' ');

// Signed out of one account and into another while the settings were on show: nothing of the first
// account's totals may stay.
test('the account totals follow the signed-in account', async () => {
  const { page, app, close } = await browser.open({
    hash: '#settings',
    state: snapshot(),
    setup: (fake) => fake.answerHub('GET', '/v1/me', { status: 200, json: { email: 'anna@example.org', photos: 48, bytes: 151 * 1024 ** 2, quota: 0 } }),
  });
  const totals = page.locator('.account-totals');
  await eventually(async () => assert.equal(space(await totals.textContent()), 'На сервере 48 файлов, 151 МБ'));

  await app.push(snapshot({ account: null }));
  await page.getByRole('button', { name: 'Войти' }).waitFor();
  app.answerHub('GET', '/v1/me', { status: 200, json: { email: 'boris@example.org', photos: 3, bytes: 2 * 1024 ** 2, quota: 0 } });
  await app.push(snapshot({ account: 'boris@example.org' }));
  await page.getByText('boris@example.org').first().waitFor();
  await eventually(async () => assert.equal(space(await totals.textContent()), 'На сервере 3 файла, 2 МБ'));
  await close();
});

// The folders come from the snapshot; changing them is the application's own dialog, whose answer
// arrives as a pushed state.
test('the folders being backed up are listed and changed through the application', async () => {
  const { page, app, close } = await browser.open({
    hash: '#settings',
    state: snapshot({ folders: ['/home/anna/Pictures', '/home/anna/Видео'] }),
  });
  const folders = page.getByRole('list', { name: 'Папки для копирования' });
  const listed = () => folders.getByRole('listitem').allTextContents();
  await eventually(async () => assert.deepEqual(await listed(), ['/home/anna/Pictures', '/home/anna/Видео']));
  await screenshot(page, 'settings-folders');

  await page.getByRole('button', { name: 'Изменить…' }).click();
  await eventually(() => assert.deepEqual(app.callsOf('folders.change'), [{}]));
  const hint = page.getByText('Выберите папки в окне Lumisafe.');
  await hint.waitFor();

  await app.push(snapshot({ folders: ['/media/photos'] }));
  await eventually(async () => assert.deepEqual(await listed(), ['/media/photos']));
  assert.equal(await hint.isVisible(), false);

  // Consent taken back, or members that are not absolute paths: nothing is listed, and the page says so.
  for (const pushed of [[], ['relative/path', 5, null], 'not a list']) {
    await app.push(snapshot({ folders: pushed }));
    await page.getByText('Папки не выбраны: Lumisafe пока ничего не копирует.').waitFor();
    assert.equal(await folders.isVisible(), false);
  }

  app.handlers['folders.change'] = () => refuse('Окно выбора папок не открылось');
  await page.getByRole('button', { name: 'Изменить…' }).click();
  await page.getByText('Окно выбора папок не открылось').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Изменить…' }).isEnabled(), true);
  await close();
});

// The server is shown as the application has it. Changing it goes through the application, which reaches the
// server first: its refusal (a fingerprint that does not match, with the server's own) is shown as it comes,
// and what it keeps arrives as a pushed state.
test('the server is shown and changed through the application', async () => {
  const pin = 'ab'.repeat(32);
  const actual = 'cd'.repeat(32);
  const { page, app, close } = await browser.open({
    hash: '#settings',
    state: snapshot({ hub: { url: 'https://photos.example.org', fingerprint: pin } }),
    setup: (fake) => {
      fake.handlers['hub.set'] = ({ fingerprint }) => (fingerprint === actual
        ? null : refuse(`Отпечаток не совпадает с сертификатом сервера: ${actual}`));
    },
  });
  const card = page.getByRole('region', { name: 'Сервер' });
  await card.getByText('https://photos.example.org').waitFor();
  assert.equal(await card.locator('.server-fingerprint').textContent(), `Отпечаток сертификата: ${pin}`);
  const form = card.getByRole('form', { name: 'Другой сервер' });
  assert.equal(await form.isVisible(), false);

  await card.getByRole('button', { name: 'Изменить сервер…' }).click();
  await form.waitFor();
  assert.equal(await form.getByLabel('Адрес сервера').inputValue(), 'https://photos.example.org');
  assert.equal(await form.getByLabel('Отпечаток сертификата').inputValue(), pin);
  // Signed in: another server means signing in there.
  assert.equal(await form.getByText('С другим сервером нужно будет войти снова.').isVisible(), true);
  await form.getByLabel('Адрес сервера').fill('https://new.example.org');
  await form.getByLabel('Отпечаток сертификата').fill(`${actual.slice(0, -1)}0`);
  await form.getByRole('button', { name: 'Сохранить' }).click();
  await eventually(async () => assert.equal(await form.getByRole('alert').textContent(),
    `Отпечаток не совпадает с сертификатом сервера: ${actual}`));
  assert.equal(await page.evaluate(() => document.activeElement?.name), 'fingerprint');
  await screenshot(page, 'settings-server-refused');
  // Nothing was kept: the server on show is still the old one.
  assert.equal(await card.locator('.server-address').textContent(), 'https://photos.example.org');

  await form.getByLabel('Отпечаток сертификата').fill(actual);
  await form.getByRole('button', { name: 'Сохранить' }).click();
  await eventually(() => assert.deepEqual(app.callsOf('hub.set'), [
    { url: 'https://new.example.org', fingerprint: `${actual.slice(0, -1)}0` },
    { url: 'https://new.example.org', fingerprint: actual },
  ]));
  await form.waitFor({ state: 'hidden' });
  // The application signed out of the old server; the page follows the pushed state.
  await app.push(snapshot({ account: null, hub: { url: 'https://new.example.org', fingerprint: actual } }));
  await page.getByRole('button', { name: 'Войти' }).waitFor();
  await close();
});

test('a server without a pin, and a change given up, leave the server as it is', async () => {
  const { page, app, close } = await browser.open({
    hash: '#settings',
    state: snapshot({ account: 'anna@example.org', hub: { url: 'https://photos.example.org', fingerprint: '' } }),
  });
  const card = page.getByRole('region', { name: 'Сервер' });
  await card.getByText('Сертификат проверяется признанными центрами').waitFor();
  await card.getByRole('button', { name: 'Изменить сервер…' }).click();
  await card.getByLabel('Адрес сервера').fill('https://other.example.org');
  await card.getByRole('button', { name: 'Отмена' }).click();
  assert.equal(await card.getByRole('form', { name: 'Другой сервер' }).isVisible(), false);
  assert.equal(await card.getByRole('button', { name: 'Изменить сервер…' }).isVisible(), true);
  assert.deepEqual(app.callsOf('hub.set'), []);
  // A server the application changed by itself (the command line wrote its file) is shown at once.
  await app.push(snapshot({ hub: { url: 'https://renamed.example.org', fingerprint: 'ef'.repeat(32) } }));
  await card.getByText('https://renamed.example.org').waitFor();
  await close();
});
