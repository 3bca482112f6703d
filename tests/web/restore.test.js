// Bringing the library back from the hub, in the hub's gallery: the button asks the application (which
// asks the user for the folder), the card follows the pushed state, stops the run, shows its message and
// what failed, and opens the folder once the run is over.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { eventually, screenshot, startBrowser } from './support/browser.js';
import { refuse } from './support/fake-app.js';
import { snapshot } from './support/snapshot.js';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const MiB = 1024 * 1024;
const FOLDER = '/home/anna/Восстановленные';
const space = (text) => text.replace(/\u00a0/g, ' ');
const card = (page) => page.getByRole('region', { name: 'Скачивание с сервера' });
const title = (page) => page.locator('.restore-title');
const detail = async (page) => space(await page.locator('.restore-detail').textContent());
const progress = (page) => page.getByRole('progressbar', { name: 'Ход скачивания' });
const startButton = (page) => page.getByRole('button', { name: 'Скачать всё…' });
const items = (count) => Array.from({ length: count }, (_, i) => ({ name: `IMG_${i}.jpg`, reason: 'Нет на сервере' }));

function openHub(state = snapshot(), setup) {
  return browser.open({ hash: '#hub', state, setup });
}

test('the button starts a restore; progress, stopping and the finished run follow the pushed state', async () => {
  const { page, app, close } = await openHub();
  await startButton(page).waitFor();
  assert.equal(await card(page).isVisible(), false, 'no card before any restore');

  await startButton(page).click();
  await eventually(() => assert.deepEqual(app.callsOf('restore.start'), [{}]));

  await app.push(snapshot({ restore: { running: true, folder: FOLDER } }));
  await eventually(async () => assert.equal(await title(page).textContent(), 'Получаю список с сервера…'));
  assert.match(await progress(page).getAttribute('class'), /indeterminate/);
  assert.equal(await startButton(page).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Открыть папку' }).isVisible(), false);

  const steps = [
    { done: 0, bytes: 0, current: 'IMG_0001.jpg', shown: '0 из 2 020 · скачано 0 Б' },
    { done: 7, bytes: Math.round(7.3 * MiB), current: 'Море 1.jpg', shown: '7 из 2 020 · скачано 7,3 МБ' },
    { done: 1500, bytes: Math.round(1.5 * 1024 * MiB), current: 'VID_2024.mp4', shown: '1 500 из 2 020 · скачано 1,5 ГБ' },
    // A count past the total never draws a bar longer than the track.
    { done: 2100, bytes: 1100 * MiB, current: '', shown: '2 020 из 2 020 · скачано 1,1 ГБ' },
  ];
  for (const { shown, ...step } of steps) {
    await app.push(snapshot({ restore: { running: true, total: 2020, folder: FOLDER, ...step } }));
    await eventually(async () => assert.equal(await detail(page), shown));
    assert.equal(await title(page).textContent(), 'Скачиваю фото и видео');
    const done = Math.min(step.done, 2020);
    assert.equal(await progress(page).getAttribute('aria-valuenow'), String(done));
    assert.equal(await progress(page).getAttribute('aria-valuemax'), '2020');
    const width = await page.locator('.restore-progress-fill').evaluate((fill) => fill.style.width);
    assert.ok(width.endsWith('%') && Math.abs(parseFloat(width) - (done / 2020) * 100) < 0.001, width);
    const current = page.locator('.restore-current');
    if (step.current) assert.equal(await current.textContent(), `Сейчас: ${step.current}`);
    else assert.equal(await current.isVisible(), false);
    assert.equal(await page.locator('.restore-folder').textContent(), `Папка: ${FOLDER}`);
    if (step.done === 7) {
      await page.waitForTimeout(450);
      await screenshot(page, 'restore-running');
    }
  }

  await page.getByRole('button', { name: 'Остановить' }).click();
  await eventually(() => assert.equal(app.callsOf('restore.stop').length, 1));
  assert.equal(await title(page).textContent(), 'Останавливаю…');
  assert.equal(await page.getByRole('button', { name: 'Остановить' }).isDisabled(), true);
  // Pushes during the stop keep saying so.
  await app.push(snapshot({ restore: { running: true, total: 2020, done: 1600, folder: FOLDER } }));
  await eventually(async () => assert.equal(await detail(page), '1 600 из 2 020 · скачано 0 Б'));
  assert.equal(await title(page).textContent(), 'Останавливаю…');

  await app.push(snapshot({ restore: { total: 2020, done: 1600, bytes: 900 * MiB, folder: FOLDER } }));
  await eventually(async () => assert.equal(await title(page).textContent(), 'Скачивание остановлено'));
  assert.equal(await progress(page).isVisible(), false);
  assert.equal(await page.getByRole('button', { name: 'Остановить' }).isVisible(), false);
  assert.equal(await startButton(page).isDisabled(), false);

  // Run again, to the end: the folder can then be opened, and only the application knows which it is.
  await app.push(snapshot({ restore: { running: true, total: 2020, done: 1600, folder: FOLDER } }));
  await eventually(async () => assert.equal(await title(page).textContent(), 'Скачиваю фото и видео'));
  await app.push(snapshot({ restore: { total: 2020, done: 2020, bytes: 420 * MiB, folder: FOLDER } }));
  await eventually(async () => assert.equal(await title(page).textContent(), 'Всё скачано'));
  assert.equal(await detail(page), '2 020 из 2 020 · скачано 420 МБ');
  await page.getByRole('button', { name: 'Открыть папку' }).click();
  await eventually(() => assert.deepEqual(app.callsOf('restore.open'), [{}]));
  await page.waitForTimeout(300);
  await screenshot(page, 'restore-done');

  app.handlers['restore.open'] = () => refuse('Папка не найдена');
  await page.getByRole('button', { name: 'Открыть папку' }).click();
  await page.getByRole('alert').filter({ hasText: 'Папка не найдена' }).waitFor();

  // Put away, the card stays away until the next run.
  await page.getByRole('button', { name: 'Скрыть' }).click();
  assert.equal(await card(page).isVisible(), false);
  await app.push(snapshot({ restore: { total: 2020, done: 2020, bytes: 420 * MiB, folder: FOLDER } }));
  await page.waitForTimeout(200);
  assert.equal(await card(page).isVisible(), false);
  await app.push(snapshot({ restore: { running: true, folder: FOLDER } }));
  await card(page).waitFor();
  await close();
});

describe('a finished run with a message or failures says so', () => {
  const cases = [
    { name: 'the run\'s own message', restore: { total: 40, done: 12, bytes: 3 * MiB, error: 'На диске не хватает места' },
      title: 'Скачивание прервано', error: 'На диске не хватает места', failed: [], more: '' },
    { name: 'a message with the items that failed before it', restore: { total: 40, done: 12, error: 'Нет связи с сервером',
      failed: items(2), failedCount: 2 }, title: 'Скачивание прервано', error: 'Нет связи с сервером',
    failed: ['IMG_0.jpg — Нет на сервере', 'IMG_1.jpg — Нет на сервере'], more: '' },
    { name: 'items that failed, more than are listed', restore: { total: 400, done: 400, failed: items(100), failedCount: 103 },
      title: 'Скачано не всё', error: '', failed: items(100).map((item) => `${item.name} — ${item.reason}`),
      more: 'И ещё 3 файла' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page, app, close } = await openHub();
      await startButton(page).waitFor();
      await app.push(snapshot({ restore: { folder: FOLDER, ...c.restore } }));
      await eventually(async () => assert.equal(await title(page).textContent(), c.title));
      const error = page.locator('.restore-error');
      if (c.error) assert.equal(await error.textContent(), c.error);
      assert.equal(await error.isVisible(), c.error !== '');
      assert.equal(await page.getByRole('region', { name: 'Не скачаны' }).isVisible(), c.failed.length > 0);
      assert.deepEqual(await page.locator('.restore-failed li').allTextContents(), c.failed);
      if (c.more) assert.equal(space(await page.locator('.restore-failed-more').textContent()), c.more);
      else assert.equal(await page.locator('.restore-failed-more').isVisible(), false);
      // What failed is still there to look at, and the folder to open.
      assert.equal(await page.getByRole('button', { name: 'Открыть папку' }).isVisible(), true);
      if (c.failed.length === 2) await screenshot(page, 'restore-failed');
      await close();
    });
  }
});

test('a closed folder chooser is the user\'s choice; any other refusal is shown', async () => {
  const { page, app, close } = await openHub(snapshot(), (fake) => {
    fake.handlers['restore.start'] = () => refuse('Не выбрана папка');
  });
  await startButton(page).click();
  await eventually(() => assert.equal(app.callsOf('restore.start').length, 1));
  await page.waitForTimeout(300);
  assert.equal(await page.getByRole('alert').count(), 0);
  assert.equal(await startButton(page).isDisabled(), false);

  app.handlers['restore.start'] = () => refuse('Нужно войти');
  await startButton(page).click();
  await page.getByRole('alert').filter({ hasText: 'Нужно войти' }).waitFor();
  assert.equal(await card(page).isVisible(), false);
  await close();
});

test('a snapshot without a restore shows the button and no card', async () => {
  const state = snapshot();
  delete state.restore;
  const { page, close } = await openHub(state);
  await startButton(page).waitFor();
  assert.equal(await startButton(page).isDisabled(), false);
  assert.equal(await card(page).isVisible(), false);
  await close();
});
