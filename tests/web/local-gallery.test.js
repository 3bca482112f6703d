// The gallery of this computer: a hundred thousand items scroll with only the visible ones in the
// page, each is marked backed up or not, a video opens in the computer's player, a photo in the page.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { eventually, screenshot, startBrowser } from './support/browser.js';
import { snapshot } from './support/snapshot.js';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const COUNT = 100_000;

// Runs inside the page: a library of `count` items, newest first, one every three hours, the first
// alone in its month; every ninth is a video and every fourth is not backed up yet.
function library(count) {
  const start = Date.UTC(2025, 5, 1, 0);
  return Array.from({ length: count }, (_, i) => ({
    lid: `ASSET-${i}/L0/001`.replaceAll('/', '~'),
    name: i % 9 === 0 ? 'Видео' : 'Фото',
    mime: i % 9 === 0 ? 'video/mp4' : 'image/jpeg',
    taken: start - i * 3 * 3600 * 1000,
    size: 0,
    sha: i % 4 === 0 ? null : i.toString(16).padStart(64, '0'),
    file: i % 9 === 0 ? `VID_${i}.mp4` : `IMG_${i}.jpg`,
    path: `2025/Отпуск/${i % 9 === 0 ? `VID_${i}.mp4` : `IMG_${i}.jpg`}`,
    bytes: 7.25 * 1024 * 1024 + i,
    type: i % 9 === 0 ? 'video/mp4' : 'image/jpeg',
  }));
}

const tiles = (page) => page.locator('.view-local .tile');
const scroller = (page) => page.locator('.view-local .grid-scroller');
const space = (text) => text.replace(/\u00a0/g, ' ');

async function openLibrary(count, options = {}) {
  return browser.open({
    hash: '#local',
    ...options,
    state: options.state ?? snapshot(),
    setup: (app) => app.answerInPage('local.list', library, count),
  });
}

async function renderedIndices(page) {
  return tiles(page).evaluateAll((nodes) => nodes.map((node) => Number(node.dataset.index)).sort((a, b) => a - b));
}

test('a hundred thousand items scroll with only the visible ones in the page', async () => {
  const { page, app, errors, close } = await openLibrary(COUNT);
  await page.locator('.view-local .tile.loaded').first().waitFor();
  assert.equal(space(await page.locator('.view-local .view-subtitle').textContent()),
    '100 000 фото и видео · 75 000 скопировано');
  const firstScreen = await renderedIndices(page);
  assert.equal(firstScreen[0], 0);
  assert.ok(firstScreen.length < 120, `${firstScreen.length} tiles in the page`);
  await screenshot(page, 'local-gallery-top');

  // Fly through the list as a fast wheel or a dragged scroll bar would: one jump per frame.
  const passed = app.pictures.length;
  const height = await scroller(page).evaluate((element) => element.scrollHeight);
  await scroller(page).evaluate(async (element) => {
    for (let i = 1; i <= 60; i += 1) {
      element.scrollTop = (element.scrollHeight * i) / 120;
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  });
  await page.locator('.view-local .tile.loaded').first().waitFor();
  await eventually(async () => assert.equal(await page.locator('.view-local .tile:not(.loaded)').count(), 0));
  const middle = await renderedIndices(page);
  assert.ok(middle.length < 120, `${middle.length} tiles in the page`);
  assert.ok(middle[0] > 45_000 && middle.at(-1) < 55_000, `the middle shows ${middle[0]}…${middle.at(-1)}`);
  // Pictures were asked for where the list stopped, not for the thousands of tiles it flew past.
  const asked = app.pictures.slice(passed);
  assert.ok(asked.length <= middle.length, `${asked.length} pictures asked while flying over ${middle.length} tiles`);
  assert.ok(asked.every((picture) => picture.kind === 'lthumb'));
  const sectionTitle = await page.locator('.view-local .grid-current').textContent();
  assert.match(sectionTitle, /^[А-Я][а-я]+ 20\d\d$/);
  await screenshot(page, 'local-gallery-middle');

  // The very end is reachable and shows the oldest item.
  await scroller(page).evaluate((element) => {
    element.scrollTop = element.scrollHeight;
  });
  await eventually(async () => assert.equal((await renderedIndices(page)).at(-1), COUNT - 1));
  await eventually(async () => assert.ok(app.pictures.some((picture) => picture.id === `ASSET-${COUNT - 1}~L0~001`)));
  assert.ok(height > 1_000_000);
  assert.deepEqual(errors, []);
  await close();
});

test('the keyboard moves through the grid and keeps the focused tile in view', async () => {
  const { page, close } = await openLibrary(COUNT);
  await page.locator('.view-local .tile').first().waitFor();
  const focused = () => page.evaluate(() => Number(document.activeElement.dataset.index));
  const columns = await page.evaluate(() => {
    const tops = [...document.querySelectorAll('.view-local .tile')].map((tile) => tile.getBoundingClientRect().top);
    return tops.filter((top) => top === Math.min(...tops)).length;
  });
  assert.ok(columns >= 2);
  // The first month holds the first item alone; Down from there goes to the next month's first row.
  await page.locator('.view-local .tile[data-index="0"]').focus();
  const moves = [
    ['ArrowRight', 1],
    ['ArrowDown', 1 + columns],
    ['ArrowLeft', columns],
    ['ArrowUp', 0],
    ['End', COUNT - 1],
    ['Home', 0],
  ];
  for (const [key, index] of moves) {
    await page.keyboard.press(key);
    await eventually(async () => assert.equal(await focused(), index, key));
    const box = await page.locator(`.view-local .tile[data-index="${index}"]`).boundingBox();
    const view = await scroller(page).boundingBox();
    assert.ok(box.y >= view.y - 1 && box.y + box.height <= view.y + view.height + 1, `${key}: tile ${index} is in view`);
  }
  await close();
});

test('each item is marked backed up or not, and the filter shows what is left', async () => {
  const { page, app, close } = await openLibrary(8);
  await page.locator('.view-local .tile').first().waitFor();
  const labels = await tiles(page).evaluateAll((nodes) => nodes
    .sort((a, b) => a.dataset.index - b.dataset.index)
    .map((node) => [node.getAttribute('aria-label'), node.querySelector('.badge-saved') !== null]));
  for (const [index, [label, saved]] of labels.entries()) {
    const backedUp = index % 4 !== 0;
    assert.equal(saved, backedUp, `tile ${index}`);
    assert.match(label, backedUp ? /скопировано на сервер$/ : /ещё не скопировано$/);
    assert.ok(label.startsWith(index % 9 === 0 ? `VID_${index}.mp4, ` : `IMG_${index}.jpg, `), label);
  }
  await page.getByRole('button', { name: 'Не скопированные' }).click();
  assert.deepEqual(await renderedIndices(page), [0, 1]);
  assert.deepEqual(await tiles(page).evaluateAll((nodes) => nodes.map((node) => node.querySelector('.badge-pending') !== null)), [true, true]);

  // After a run the list is asked for again, and what was sent is no longer left.
  await page.evaluate(() => {
    window.__inPageAnswers['local.list'] = () => [
      { lid: 'ASSET-0~L0~001', name: 'Видео', mime: 'video/mp4', taken: 1, size: 0, sha: 'a'.repeat(64) },
    ];
  });
  await app.push(snapshot({ backup: { running: true, total: 2 } }));
  await app.push(snapshot({ backup: { running: false, total: 2, done: 2, last: Date.now() } }));
  await page.getByRole('heading', { name: 'Всё уже на сервере' }).waitFor();
  assert.equal(app.callsOf('local.list').length, 2);
  await screenshot(page, 'local-all-backed-up');
  await close();
});

test('a video opens in the computer\'s player, a photo opens large in the page', async () => {
  const { page, app, close } = await openLibrary(30);
  await page.locator('.view-local .tile').first().waitFor();
  await page.locator('.view-local .tile[data-index="9"]').click();
  await eventually(() => assert.deepEqual(app.callsOf('local.open'), [{ lid: 'ASSET-9~L0~001' }]));
  assert.equal(await page.locator('dialog.viewer').isVisible(), false);

  await page.locator('.view-local .tile[data-index="2"]').click();
  const viewer = page.getByRole('dialog');
  await viewer.waitFor();
  await eventually(() => assert.ok(app.pictures.some((p) => p.kind === 'lorig' && p.id === 'ASSET-2~L0~001')));
  await eventually(async () => assert.match(await page.locator('.viewer-stage').getAttribute('class'), /ready/));
  assert.equal(space(await page.locator('.viewer-position').textContent()), '3 из 30');
  await screenshot(page, 'local-viewer');

  // Arrows walk the gallery; a video there offers the player instead of playing in the page.
  await page.keyboard.press('ArrowRight');
  await eventually(() => assert.ok(app.pictures.some((p) => p.kind === 'lorig' && p.id === 'ASSET-3~L0~001')));
  for (let i = 3; i < 9; i += 1) await page.keyboard.press('ArrowRight');
  await eventually(async () => assert.equal(await page.locator('.viewer-title').textContent(), 'VID_9.mp4'));
  await page.getByRole('button', { name: 'Открыть в плеере' }).click();
  await eventually(() => assert.deepEqual(app.callsOf('local.open').at(-1), { lid: 'ASSET-9~L0~001' }));

  await page.keyboard.press('Escape');
  await eventually(async () => assert.equal(await viewer.isVisible(), false));
  await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement.dataset.index), '9'));
  await close();
});

test('items are named by their files, and the viewer tells the size', async () => {
  const { page, close } = await openLibrary(30);
  await page.locator('.view-local .tile').first().waitFor();
  const tile = (index) => page.locator(`.view-local .tile[data-index="${index}"]`);
  assert.match(space(await tile(2).getAttribute('aria-label')), /^IMG_2\.jpg, \d+ [а-я]+ 2025, \d\d:\d\d, скопировано на сервер$/);
  assert.match(await tile(9).getAttribute('aria-label'), /^VID_9\.mp4, /);
  assert.equal(await tile(2).getAttribute('title'), '2025/Отпуск/IMG_2.jpg');

  await tile(4).click();
  await page.getByRole('dialog').waitFor();
  await eventually(async () => assert.equal(await page.locator('.viewer-title').textContent(), 'IMG_4.jpg'));
  assert.equal(await page.locator('.viewer-title').getAttribute('title'), '2025/Отпуск/IMG_4.jpg');
  const details = await page.locator('.viewer-details').textContent();
  assert.match(details, / · 7,3\u00a0МБ · ещё не скопировано$/);
  await page.keyboard.press('ArrowRight');
  await eventually(async () => assert.equal(await page.locator('.viewer-title').textContent(), 'IMG_5.jpg'));
  assert.match(await page.locator('.viewer-details').textContent(), / · 7,3\u00a0МБ · скопировано на сервер$/);
  await page.keyboard.press('Escape');
  await close();
});

test('a list from before files were named shows the kind, and no size', async () => {
  const { page, close } = await browser.open({
    hash: '#local',
    state: snapshot(),
    setup: (app) => {
      app.handlers['local.list'] = () => [{ lid: 'OLD~L0~001', name: 'Фото', mime: 'image/jpeg', taken: Date.UTC(2024, 2, 12, 7, 5), size: 0, sha: null }];
    },
  });
  await page.locator('.view-local .tile').first().waitFor();
  assert.match(await page.locator('.view-local .tile').first().getAttribute('aria-label'), /^Фото, /);
  await page.locator('.view-local .tile').first().click();
  await eventually(async () => assert.equal(await page.locator('.viewer-title').textContent(), 'Фото'));
  assert.equal(space(await page.locator('.viewer-details').textContent()), '12 марта 2024, 10:05 · ещё не скопировано');
  await close();
});

// The month titles in the page from top to bottom, each with the count it shows.
const monthHeaders = (page) => page.locator('.view-local .grid-header').evaluateAll((nodes) => nodes
  .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
  .map((node) => `${node.firstChild.textContent}: ${node.lastChild.textContent}`));

test('a file that names the zone it was taken in is dated on that clock, its viewer too', async () => {
  // Taken 2020-01-01 08:00 at +09:00, which is still 31 December in Moscow, where the page runs.
  const { page, close } = await browser.open({
    hash: '#local',
    state: snapshot(),
    setup: (app) => {
      app.handlers['local.list'] = () => [{
        lid: 'TOKYO~L0~001', file: 'tokyo.jpg', mime: 'image/jpeg', taken: Date.UTC(2019, 11, 31, 23), takenOffset: 540, sha: null,
      }];
    },
  });
  await page.locator('.view-local .tile').first().waitFor();
  assert.deepEqual(await monthHeaders(page), ['Январь 2020: 1']);
  assert.equal(space(await page.locator('.view-local .tile').first().getAttribute('aria-label')),
    'tokyo.jpg, 1 января 2020, 08:00, ещё не скопировано');
  await page.locator('.view-local .tile').first().click();
  await eventually(async () => assert.equal(space(await page.locator('.viewer-details').textContent()), '1 января 2020, 08:00 · ещё не скопировано'));
  await close();
});

test('month titles count what is shown after a filter and after a refresh', async () => {
  // Two items in June, six in May; the first and the fifth are not backed up yet.
  const { page, close } = await openLibrary(8);
  await page.locator('.view-local .tile').first().waitFor();
  const steps = [
    [null, ['Июнь 2025: 2', 'Май 2025: 6']],
    [(p) => p.getByRole('button', { name: 'Не скопированные' }).click(), ['Июнь 2025: 1', 'Май 2025: 1']],
    [(p) => p.getByRole('button', { name: 'Все' }).click(), ['Июнь 2025: 2', 'Май 2025: 6']],
    // A fresh list where the first month has grown and the second is gone.
    [async (p) => {
      await p.evaluate(() => {
        window.__inPageAnswers['local.list'] = () => Array.from({ length: 5 }, (_, i) => ({
          lid: `NEW-${i}`, name: 'Фото', mime: 'image/jpeg', taken: Date.UTC(2025, 5, 20) - i * 3600e3, size: 0, sha: null,
        }));
      });
      await p.getByRole('button', { name: 'Обновить' }).click();
    }, ['Июнь 2025: 5']],
  ];
  for (const [act, expected] of steps) {
    await act?.(page);
    await eventually(async () => assert.deepEqual(await monthHeaders(page), expected));
  }
  await close();
});

test('an empty library says so', async () => {
  const { page, close } = await openLibrary(0);
  await page.getByRole('heading', { name: 'Здесь пока пусто' }).waitFor();
  await close();
});

// What is marked backed up is the signed-in account's: signed in as another, the list is asked for again.
test('the backed-up marks follow the signed-in account', async () => {
  const items = (saved) => [0, 1, 2].map((i) => ({
    lid: `ITEM-${i}~L0~001`, name: 'Фото', mime: 'image/jpeg', taken: Date.UTC(2025, 0, 1 + i), size: 0,
    sha: saved ? i.toString(16).padStart(64, '0') : null,
  }));
  const { page, app, close } = await browser.open({
    hash: '#local',
    state: snapshot(),
    setup: (fake) => {
      fake.handlers['local.list'] = () => items(true);
    },
  });
  const subtitle = page.locator('.view-local .view-subtitle');
  await eventually(async () => assert.equal(space(await subtitle.textContent()), '3 фото или видео · 3 скопировано'));

  await app.push(snapshot({ account: null }));
  await page.getByRole('button', { name: 'Войти' }).waitFor();
  app.handlers['local.list'] = () => items(false);
  await app.push(snapshot({ account: 'boris@example.org' }));
  await eventually(async () => assert.equal(space(await subtitle.textContent()), '3 фото или видео · 0 скопировано'));
  assert.equal(app.callsOf('local.list').length, 2);
  await close();
});
