// The backup section follows the pushed state: progress, the current file, the last run, the run's
// message; its buttons, the automatic switch and the permission call reach the application.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { eventually, screenshot, startBrowser } from './support/browser.js';
import { snapshot } from './support/snapshot.js';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const heading = (page) => page.locator('.view-backup .status-title');
const detail = (page) => page.locator('.view-backup .status-detail');
const progress = (page) => page.getByRole('progressbar', { name: 'Ход копирования' });
const space = (text) => text.replace(/\u00a0/g, ' ');

// 12 March 2024, 10:05 in Moscow, where the test browser lives.
const LAST = Date.UTC(2024, 2, 12, 7, 5);

test('progress follows the pushed state events', async () => {
  const { page, app, close } = await browser.open({ state: snapshot() });
  await eventually(async () => assert.equal(await heading(page).textContent(), 'Копирования ещё не было'));
  assert.equal(await progress(page).isVisible(), false);

  await app.push(snapshot({ backup: { running: true } }));
  await eventually(async () => assert.equal(await heading(page).textContent(), 'Ищу новые фото и видео…'));
  assert.match(await progress(page).getAttribute('class'), /indeterminate/);
  assert.equal(await progress(page).getAttribute('aria-valuenow'), null);

  const steps = [
    { done: 0, uploaded: 0, current: 'IMG_0001.HEIC' },
    { done: 40, uploaded: 31, current: 'Море 1.jpg' },
    { done: 250, uploaded: 198, current: 'VID_2024.mov' },
    // A count past the total never draws a bar longer than the track.
    { done: 260, uploaded: 198, current: '' },
  ];
  for (const step of steps) {
    await app.push(snapshot({ backup: { running: true, total: 250, ...step } }));
    const shown = Math.min(step.done, 250);
    await eventually(async () => assert.equal(await progress(page).getAttribute('aria-valuenow'), String(shown)));
    assert.equal(await progress(page).getAttribute('aria-valuemax'), '250');
    assert.equal(space(await detail(page).textContent()), `${shown} из 250`);
    assert.equal(await page.locator('.stat-file').textContent(), step.current || '—');
    assert.equal(await page.locator('.stat dd').nth(1).textContent(), String(step.uploaded));
    const width = await page.locator('.progress-fill').evaluate((fill) => fill.style.width);
    assert.equal(width, `${(shown / 250) * 100}%`);
    if (step.done === 40) {
      await page.waitForTimeout(450);
      await screenshot(page, 'backup-running');
    }
  }

  await app.push(snapshot({ backup: { running: false, total: 250, done: 250, uploaded: 198, last: LAST } }));
  await eventually(async () => assert.equal(await heading(page).textContent(), 'Копии в порядке'));
  assert.equal(await detail(page).textContent(), 'Последнее копирование: 12 марта 2024 в 10:05');
  assert.equal(await progress(page).isVisible(), false);

  await app.push(snapshot({ backup: { last: LAST, error: 'Часть снимков не отправилась, попробую ещё' } }));
  await eventually(async () => assert.equal(await page.getByRole('alert').textContent(),
    'Часть снимков не отправилась, попробую ещё'));
  assert.equal(await heading(page).textContent(), 'Не всё удалось скопировать');
  await screenshot(page, 'backup-error');

  await app.push(snapshot({ backup: { running: true, total: 9, done: 3, error: 'На сервере не хватает места' } }));
  await eventually(async () => assert.equal(await page.getByRole('alert').textContent(), 'На сервере не хватает места'));
  await close();
});

test('the bytes, the speed and the time left read as a person says them; a silent server is named', async () => {
  const MiB = 1024 ** 2;
  const transfer = (page) => page.locator('.view-backup .transfer');
  const part = (page, name) => page.locator(`.view-backup .transfer-${name}`);
  const { page, app, close } = await browser.open({ state: snapshot({ backup: { running: true, total: 40, done: 3 } }) });
  await eventually(async () => assert.equal(await heading(page).textContent(), 'Копирую фото и видео'));
  assert.equal(await transfer(page).isVisible(), false, 'nothing to say before a byte moved');

  const steps = [
    { backup: { bytesSent: 7.25 * MiB, bytesTotal: 120 * MiB, speed: 1.2 * MiB, secondsLeft: 94 },
      bytes: '7,3 МБ из 120 МБ', speed: '1,2 МБ/с', left: 'осталось 2 мин' },
    { backup: { bytesSent: 100 * MiB, bytesTotal: 120 * MiB, speed: 3 * MiB, secondsLeft: 7 },
      bytes: '100 МБ из 120 МБ', speed: '3 МБ/с', left: 'осталось меньше минуты' },
    { backup: { bytesSent: 1.5 * 1024 * MiB, bytesTotal: 40 * 1024 * MiB, speed: 4 * MiB, secondsLeft: 9900 },
      bytes: '1,5 ГБ из 40 ГБ', speed: '4 МБ/с', left: 'осталось 2 ч 45 мин' },
    // The total is not known yet: what went, and how fast, without a time.
    { backup: { bytesSent: 512 * 1024, bytesTotal: 0, speed: 256 * 1024, secondsLeft: null },
      bytes: '512 КБ', speed: '256 КБ/с', left: null },
    // The server went silent: said so in place of a speed, and no time is guessed.
    { backup: { bytesSent: 7.25 * MiB, bytesTotal: 120 * MiB, speed: 0.4 * MiB, secondsLeft: null, stalled: true },
      bytes: '7,3 МБ из 120 МБ', speed: 'Сервер не отвечает', left: null },
  ];
  for (const step of steps) {
    await app.push(snapshot({ backup: { running: true, total: 40, done: 3, ...step.backup } }));
    await eventually(async () => assert.equal(space(await part(page, 'bytes').textContent()), step.bytes));
    assert.equal(space(await part(page, 'speed').textContent()), step.speed);
    assert.equal(await part(page, 'speed').isVisible(), true);
    assert.equal(await part(page, 'left').isVisible(), step.left !== null);
    if (step.left) assert.equal(space(await part(page, 'left').textContent()), step.left);
    // Numbers never part from their units.
    assert.doesNotMatch(await transfer(page).textContent(), /\d [КМГТ]?Б|\d (?:мин|ч)/);
    if (step.backup.stalled) {
      assert.match(await part(page, 'speed').getAttribute('class'), /stalled/);
      await screenshot(page, 'backup-stalled');
    }
  }

  // The server answers again.
  await app.push(snapshot({ backup: { running: true, total: 40, done: 4, bytesSent: 8 * MiB, bytesTotal: 120 * MiB,
    speed: 1 * MiB, secondsLeft: 112 } }));
  await eventually(async () => assert.equal(space(await part(page, 'speed').textContent()), '1 МБ/с'));
  assert.doesNotMatch(await part(page, 'speed').getAttribute('class'), /stalled/);

  await app.push(snapshot({ backup: { running: false, last: LAST, bytesSent: 120 * MiB, bytesTotal: 120 * MiB } }));
  await eventually(async () => assert.equal(await heading(page).textContent(), 'Копии в порядке'));
  assert.equal(await transfer(page).isVisible(), false);
  await close();
});

test('speeds and times left are written the Russian way', async () => {
  const { page, close } = await browser.open({ state: snapshot() });
  await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
  const shown = await page.evaluate(async () => {
    const { formatSpeed, formatTimeLeft } = await import('./js/format.js');
    return {
      speeds: [0, 900, 1.25 * 1024 ** 2, 15.5 * 1024 ** 2].map(formatSpeed),
      left: [0, 59, 61, 150, 3599, 3600, 3660, 36000, -1, Number.NaN].map(formatTimeLeft),
    };
  });
  assert.deepEqual(shown.speeds.map(space), ['0 Б/с', '900 Б/с', '1,3 МБ/с', '15,5 МБ/с']);
  assert.deepEqual(shown.left.map(space), ['осталось меньше минуты', 'осталось меньше минуты', 'осталось 1 мин',
    'осталось 3 мин', 'осталось 1 ч', 'осталось 1 ч', 'осталось 1 ч 1 мин', 'осталось 10 ч', '', '']);
  await close();
});

test('the files the last run could not copy are named under its warning, with the reason', async () => {
  const failed = [
    { name: 'пустой.jpg', reason: 'не читается' },
    { name: 'Море 1.jpg', reason: 'сервер отказал' },
    { name: 'VID_2024.mov', reason: 'нет связи' },
  ];
  const { page, app, close } = await browser.open({
    state: snapshot({ backup: { last: LAST, error: 'Часть снимков не отправилась, попробую ещё', failed, failedCount: 5 } }),
  });
  const list = page.getByRole('region', { name: 'Не скопированы' });
  await eventually(async () => assert.deepEqual(await list.getByRole('listitem').allTextContents(),
    ['пустой.jpg — не читается', 'Море 1.jpg — сервер отказал', 'VID_2024.mov — нет связи']));
  assert.equal(await list.locator('.backup-failed-more').textContent(), 'И ещё 2\u00a0файла');
  assert.equal(await page.getByRole('alert').textContent(), 'Часть снимков не отправилась, попробую ещё');
  await screenshot(page, 'backup-failed-files');

  // Files that could not even be read set no message of their own, but are named all the same.
  await app.push(snapshot({ backup: { last: LAST, failed: failed.slice(0, 1), failedCount: 1 } }));
  await eventually(async () => assert.deepEqual(await list.getByRole('listitem').allTextContents(),
    ['пустой.jpg — не читается']));
  assert.equal(await heading(page).textContent(), 'Не всё удалось скопировать');
  assert.equal(await list.locator('.backup-failed-more').isVisible(), false);

  // A run that copied everything clears the list.
  await app.push(snapshot({ backup: { last: LAST } }));
  await eventually(async () => assert.equal(await list.count(), 0));
  assert.equal(await heading(page).textContent(), 'Копии в порядке');
  await close();
});

test('a run the silent hub cut short says how much is not copied and is no finished copy', async () => {
  const failed = [{ name: 'IMG_0016.jpg', reason: 'нет связи' }, { name: 'IMG_0017.jpg', reason: 'нет связи' }];
  const cut = { running: false, total: 80, done: 17, uploaded: 15, last: LAST, failed, failedCount: 2,
    error: 'Часть снимков не отправилась, попробую ещё', cutShort: true, notCopied: 65, waitingForHub: true };
  const { page, app, close } = await browser.open({ state: snapshot({ backup: cut }) });
  await eventually(async () => assert.equal(await heading(page).textContent(), 'Копирование прервано: сервер не отвечает'));
  assert.equal(space(await detail(page).textContent()), 'Не скопировано 65 из 80. Продолжу, как только сервер ответит.');
  // The time of the last finished copy is not offered as this run's.
  assert.doesNotMatch(await page.locator('.view-backup').textContent(), /Последнее копирование/);
  assert.equal(await page.getByRole('alert').textContent(), 'Часть снимков не отправилась, попробую ещё');
  const list = page.getByRole('region', { name: 'Не скопированы' });
  assert.deepEqual(await list.getByRole('listitem').allTextContents(),
    ['IMG_0016.jpg — нет связи', 'IMG_0017.jpg — нет связи']);
  assert.equal(await list.locator('.backup-failed-more').textContent(), 'И ещё 63\u00a0файла');
  assert.equal(await page.locator('.sidebar-status').textContent(), 'Сервер не отвечает');
  await screenshot(page, 'backup-cut-short');

  // No longer waiting (signed out, or the switch off): no promise of a next run.
  await app.push(snapshot({ backup: { ...cut, waitingForHub: false } }));
  await eventually(async () => assert.equal(space(await detail(page).textContent()), 'Не скопировано 65 из 80.'));

  // The hub is back and the next run went through: a finished copy, with its time.
  await app.push(snapshot({ backup: { running: false, total: 80, done: 80, uploaded: 65, last: LAST } }));
  await eventually(async () => assert.equal(await heading(page).textContent(), 'Копии в порядке'));
  assert.equal(await detail(page).textContent(), 'Последнее копирование: 12 марта 2024 в 10:05');
  assert.equal(await list.count(), 0);
  await close();
});

test('a first run shows the listing while it lasts, then the counts and the bytes', async () => {
  const { page, app, close } = await browser.open({ state: snapshot() });
  const steps = [
    [{ scanning: true }, ''],
    [{ scanning: true, scanFound: 1200 }, 'Просмотрено файлов: 1 200'],
    [{ scanning: true, scanFound: 1200, scanToRead: 80, scanRead: 12 }, 'Читаю новые файлы: 12 из 80'],
  ];
  for (const [backup, shown] of steps) {
    await app.push(snapshot({ backup: { running: true, ...backup } }));
    await eventually(async () => assert.equal(space(await detail(page).textContent()), shown));
    assert.equal(await heading(page).textContent(), 'Ищу новые фото и видео…');
    assert.equal(await detail(page).isVisible(), shown !== '');
  }
  await app.push(snapshot({ backup: { running: true, total: 32, bytesTotal: 64 * 1024 * 1024 } }));
  await eventually(async () => assert.equal(await heading(page).textContent(), 'Копирую фото и видео'));
  assert.equal(space(await detail(page).textContent()), '0 из 32');
  assert.equal(space(await page.locator('.transfer-bytes').textContent()), '0 Б из 64 МБ');
  await close();
});

test('start, stop and the automatic switch reach the application', async () => {
  const { page, app, close } = await browser.open({ state: snapshot() });
  await page.getByRole('button', { name: 'Скопировать сейчас' }).click();
  await eventually(() => assert.equal(app.callsOf('backup.start').length, 1));

  await app.push(snapshot({ backup: { running: true, total: 5, done: 1 } }));
  const stop = page.getByRole('button', { name: 'Остановить' });
  await stop.click();
  await eventually(() => assert.equal(app.callsOf('backup.stop').length, 1));
  // The run stops at its next check; until the state says so the page shows it is stopping.
  assert.equal(await stop.isDisabled(), true);
  assert.equal(await heading(page).textContent(), 'Останавливаю…');
  await app.push(snapshot({ backup: { running: true, total: 5, done: 2 } }));
  assert.equal(await heading(page).textContent(), 'Останавливаю…');
  await app.push(snapshot({ backup: { running: false, total: 5, done: 2 } }));
  await page.getByRole('button', { name: 'Скопировать сейчас' }).waitFor();

  const toggle = page.getByRole('switch', { name: 'Копировать автоматически' });
  assert.equal(await toggle.isChecked(), true);
  await toggle.click();
  await eventually(() => assert.deepEqual(app.callsOf('backup.set'), [{ key: 'enabled', value: false }]));
  await app.push(snapshot({ backup: { enabled: false } }));
  assert.equal(await toggle.isChecked(), false);
  await page.keyboard.press('Space');
  await eventually(() => assert.deepEqual(app.callsOf('backup.set')[1], { key: 'enabled', value: true }));
  await close();
});

describe('without access to the photos the page calls for it', () => {
  const cases = [
    ['unknown', 'Разрешите доступ к фото'],
    ['denied', 'Нет доступа к фото'],
  ];
  for (const [permission, title] of cases) {
    test(permission, async () => {
      const { page, app, close } = await browser.open({ state: snapshot({ permission }) });
      await page.getByRole('heading', { name: title }).waitFor();
      const start = page.getByRole('button', { name: 'Скопировать сейчас' });
      assert.equal(await start.isDisabled(), true);
      await screenshot(page, `backup-permission-${permission}`);

      await page.getByRole('button', { name: 'Разрешить доступ' }).click();
      await eventually(() => assert.equal(app.callsOf('perm.request').length, 1));
      await page.locator('.view-backup').getByText('Ответьте на вопрос в окне Lumisafe.').waitFor();

      // The local gallery shows the same call and asks for no listing.
      await page.getByRole('link', { name: 'На компьютере' }).click();
      await page.locator('.view-local').getByRole('heading', { name: title }).waitFor();
      assert.deepEqual(app.callsOf('local.list'), []);

      await app.push(snapshot({ permission: 'granted' }));
      await eventually(() => assert.equal(app.callsOf('local.list').length, 1));
      await page.getByRole('link', { name: 'Копирование' }).click();
      assert.equal(await page.getByRole('heading', { name: title }).count(), 0);
      assert.equal(await start.isEnabled(), true);
      await close();
    });
  }
});
