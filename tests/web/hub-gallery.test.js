// The gallery of the hub: the listing is fetched a page at a time through the application's proxy,
// the account's totals come from /v1/me, every failure the proxy reports is shown, and an original
// can be saved.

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

const GiB = 1024 ** 3;
const space = (text) => text.replace(/\u00a0/g, ' ');
const scroller = (page) => page.locator('.view-hub .grid-scroller');

function hubItem(i) {
  return {
    sha: i.toString(16).padStart(64, 'c'),
    name: i % 10 === 3 ? `VID_${i}.mp4` : `IMG_${String(i).padStart(4, '0')}.jpg`,
    mime: i % 10 === 3 ? 'video/mp4' : 'image/jpeg',
    taken: Date.UTC(2024, 7, 20) - i * 6 * 3600 * 1000,
    size: 2_400_000 + i,
    device: 'Ноутбук Анны',
    added: Date.UTC(2024, 8, 1),
  };
}

// The reference hub's listing: pages of `limit`, cursors that need escaping in a query.
function listing(total) {
  return (method, path) => {
    const url = new URL(path, 'https://hub.invalid');
    const limit = Number(url.searchParams.get('limit'));
    const from = url.searchParams.has('cursor') ? Number(url.searchParams.get('cursor').split('/')[1]) : 0;
    const to = Math.min(total, from + limit);
    const items = Array.from({ length: to - from }, (_, k) => hubItem(from + k));
    return { status: 200, json: { items, next: to < total ? `p+/${to}` : null } };
  };
}

async function openHub({ photos, me = { status: 200, json: { email: 'anna@example.org', photos: 0, bytes: 0, quota: null } }, ...rest } = {}) {
  return browser.open({
    hash: '#hub',
    state: snapshot(),
    ...rest,
    setup: (app) => {
      app.handlers['hub.request'] = ({ method, path }) => {
        if (path === '/v1/me') return typeof me === 'function' ? me() : me;
        return photos(method, path);
      };
      rest.setup?.(app);
    },
  });
}

const photoPaths = (app) => app.callsOf('hub.request').filter((args) => args.path.startsWith('/v1/photos')).map((args) => args.path);

test('the listing is fetched a page at a time as the gallery scrolls, until the hub says it is complete', async () => {
  const { page, app, errors, close } = await openHub({
    photos: listing(1200),
    me: { status: 200, json: { email: 'anna@example.org', photos: 1200, bytes: 3.4 * GiB, quota: 10 * GiB } },
  });
  await page.locator('.view-hub .tile.loaded').first().waitFor();
  assert.deepEqual(photoPaths(app), ['/v1/photos?limit=500']);
  assert.ok(app.callsOf('hub.request').every((args) => args.method === 'GET'));
  await eventually(async () => assert.equal(space(await page.locator('.view-hub .view-subtitle').textContent()),
    '1 200 файлов · 3,4 ГБ из 10 ГБ'));
  assert.equal(await page.getByRole('meter', { name: 'Место на сервере' }).getAttribute('aria-valuenow'), '34');
  assert.ok(app.pictures.every((picture) => picture.kind === 'thumb'));
  await page.waitForTimeout(300);
  await screenshot(page, 'hub-gallery');

  // Reaching the end asks for the next page; the gallery grows when it has arrived.
  const height = () => scroller(page).evaluate((element) => element.scrollHeight);
  const toEnd = async () => {
    const before = await height();
    await scroller(page).evaluate((element) => {
      element.scrollTop = element.scrollHeight;
    });
    return before;
  };
  const grown = async (before) => eventually(async () => assert.ok(await height() > before));

  await grown(await toEnd());
  assert.equal(photoPaths(app)[1], '/v1/photos?limit=500&cursor=p%2B%2F500');
  await grown(await toEnd());
  assert.equal(photoPaths(app)[2], '/v1/photos?limit=500&cursor=p%2B%2F1000');
  await toEnd();
  await eventually(async () => assert.equal(await page.locator('.view-hub .tile[data-index="1199"]').count(), 1));
  await scroller(page).evaluate((element) => {
    element.scrollTop = 0;
  });
  await toEnd();
  await page.waitForTimeout(300);
  assert.equal(photoPaths(app).length, 3, 'nothing more is asked once the hub said the listing is complete');
  assert.deepEqual(errors, []);
  await close();
});

test('a month that continues on the next page counts the items of both pages', async () => {
  // Short pages, so that the first one already asks for the next; all of them in August.
  const { page, app, close } = await openHub({
    photos: (method, path) => (path.includes('cursor')
      ? { status: 200, json: { items: [4, 5, 6].map(hubItem), next: null } }
      : { status: 200, json: { items: [0, 1, 2].map(hubItem), next: 'p+/3' } }),
  });
  await eventually(async () => assert.equal(await page.locator('.view-hub .tile').count(), 6));
  assert.equal(photoPaths(app).length, 2);
  const headers = await page.locator('.view-hub .grid-header').evaluateAll((nodes) => nodes
    .map((node) => `${node.firstChild.textContent}: ${node.lastChild.textContent}`));
  assert.deepEqual(headers, ['Август 2024: 6']);
  await close();
});

describe('what the proxy reports instead of a listing is shown', () => {
  const cases = [
    { name: 'no connection', reply: { status: 0, json: { error: 'Нет связи с сервером' } }, title: 'Сервер недоступен',
      text: 'Нет связи с сервером. Проверьте подключение к сети и попробуйте ещё раз.' },
    { name: 'a hub error with its own words', reply: { status: 500, json: { error: 'Хранилище недоступно' } },
      title: 'Не удалось получить список', text: 'Хранилище недоступно' },
    { name: 'a hub error without words', reply: { status: 503, json: {} }, title: 'Не удалось получить список',
      text: 'Сервер ответил 503' },
    { name: 'an answer that is not a listing', reply: { status: 200, json: { photos: 3 } },
      title: 'Не удалось получить список', text: 'Сервер прислал непонятный ответ' },
  ];
  for (const { name, reply, title, text } of cases) {
    test(name, async () => {
      let answer = reply;
      const { page, app, close } = await openHub({ photos: () => answer });
      await page.getByRole('heading', { name: title }).waitFor();
      assert.equal(await page.locator('.view-hub .notice-text').textContent(), text);
      if (reply.status === 0) await screenshot(page, 'hub-unreachable');

      answer = listing(3)('GET', '/v1/photos?limit=500');
      await page.getByRole('button', { name: 'Попробовать ещё раз' }).click();
      await eventually(async () => assert.equal(await page.locator('.view-hub .tile').count(), 3));
      assert.equal(photoPaths(app).at(-1), '/v1/photos?limit=500');
      await close();
    });
  }
});

test('an empty hub leads to the backup, and fills once a run has ended', async () => {
  let photos = () => ({ status: 200, json: { items: [], next: null } });
  const { page, app, close } = await openHub({ photos: (...args) => photos(...args) });
  await page.getByRole('heading', { name: 'На сервере пока ничего нет' }).waitFor();
  await screenshot(page, 'hub-empty');

  photos = listing(4);
  await app.push(snapshot({ backup: { running: true, total: 4 } }));
  await app.push(snapshot({ backup: { running: false, total: 4, done: 4, uploaded: 4, last: Date.now() } }));
  await eventually(async () => assert.equal(await page.locator('.view-hub .tile').count(), 4));
  assert.deepEqual(photoPaths(app), ['/v1/photos?limit=500', '/v1/photos?limit=500']);

  photos = () => ({ status: 200, json: { items: [], next: null } });
  await page.getByRole('button', { name: 'Обновить' }).click();
  await page.getByRole('button', { name: 'К копированию' }).click();
  await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
  assert.equal(new URL(page.url()).hash, '#backup');
  await close();
});

test('signed out by the hub: the proxy\'s 401 is shown until the pushed state signs the page out', async () => {
  const { page, app, close } = await openHub({ photos: () => ({ status: 401, json: { error: 'Нужно войти' } }) });
  await page.locator('.view-hub .notice-text').getByText('Нужно войти').waitFor();
  await app.push(snapshot({ account: null }));
  await page.getByRole('button', { name: 'Войти' }).waitFor();
  await close();
});

test('an original opens large and is saved with its name; a refusal is shown as sent', async () => {
  const { page, app, close } = await openHub({
    photos: () => ({ status: 200, json: { items: [
      { ...hubItem(0), name: '<img src=x onerror="window.hacked=1">.jpg' },
      hubItem(1),
      hubItem(3),
    ], next: null } }),
  });
  await page.locator('.view-hub .tile').first().waitFor();
  await page.locator('.view-hub .tile[data-index="0"]').click();
  await page.getByRole('dialog').waitFor();
  assert.equal(await page.locator('.viewer-title').textContent(), '<img src=x onerror="window.hacked=1">.jpg');
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  await eventually(() => assert.ok(app.pictures.some((p) => p.kind === 'orig' && p.id === hubItem(0).sha)));

  await page.getByRole('button', { name: 'Сохранить в «Загрузки»' }).click();
  await eventually(() => assert.deepEqual(app.callsOf('photo.save'), [
    { sha: hubItem(0).sha, name: '<img src=x onerror="window.hacked=1">.jpg' }]));
  await page.getByText('сохранён в папку «Загрузки»').waitFor();

  await page.keyboard.press('ArrowRight');
  await eventually(async () => assert.equal(await page.locator('.viewer-title').textContent(), 'IMG_0001.jpg'));
  assert.equal(space(await page.locator('.viewer-details').textContent()), '19 августа 2024, 21:00 · 2,3 МБ · Ноутбук Анны');
  app.handlers['photo.save'] = () => refuse('Не удалось скачать');
  await page.getByRole('button', { name: 'Сохранить в «Загрузки»' }).click();
  await eventually(async () => assert.equal(await page.getByRole('alert').filter({ hasText: 'Не удалось скачать' }).count(), 1));
  await page.waitForTimeout(300);
  await screenshot(page, 'hub-viewer');

  // A video on the hub plays in the page.
  await page.keyboard.press('ArrowRight');
  await eventually(async () => assert.equal(await page.locator('video.viewer-video').isVisible(), true));
  assert.match(await page.locator('video.viewer-video').getAttribute('src'), new RegExp(`^orig/${hubItem(3).sha}$`));
  await close();
});

test('after any of the viewer\'s buttons the keyboard stays in the viewer', async () => {
  const { page, app, close } = await openHub({
    photos: () => ({ status: 200, json: { items: [0, 1, 2].map(hubItem), next: null } }),
  });
  await page.locator('.view-hub .tile[data-index="0"]').click();
  await page.getByRole('dialog').waitFor();
  const title = () => page.locator('.viewer-title').textContent();
  const click = (name) => async () => page.getByRole('dialog').getByRole('button', { name, exact: true }).click();
  const press = (key) => async () => page.keyboard.press(key);
  // [what the user does, the picture shown afterwards]
  const steps = [
    [click('Сохранить в «Загрузки»'), 'IMG_0000.jpg'],
    [press('ArrowRight'), 'IMG_0001.jpg'],
    [press('ArrowRight'), 'IMG_0002.jpg'],
    // The last picture: "Следующее" is no longer available and cannot hold the keyboard.
    [click('Предыдущее'), 'IMG_0001.jpg'],
    [click('Следующее'), 'IMG_0002.jpg'],
    [press('ArrowLeft'), 'IMG_0001.jpg'],
    [click('Предыдущее'), 'IMG_0000.jpg'],
    [press('ArrowRight'), 'IMG_0001.jpg'],
    [click('Сохранить в «Загрузки»'), 'IMG_0001.jpg'],
    [press('ArrowLeft'), 'IMG_0000.jpg'],
    [press('ArrowRight'), 'IMG_0001.jpg'],
    // Not a button, but the picture itself.
    [async () => page.locator('.viewer-stage').click({ position: { x: 200, y: 20 } }), 'IMG_0001.jpg'],
    [press('ArrowRight'), 'IMG_0002.jpg'],
  ];
  for (const [act, shown] of steps) {
    await act();
    await eventually(async () => assert.equal(await title(), shown));
    assert.equal(await page.evaluate(() => document.querySelector('dialog.viewer').contains(document.activeElement)), true,
      `the keyboard is in the viewer showing ${shown}`);
  }
  assert.equal(app.callsOf('photo.save').length, 2);
  await page.keyboard.press('Escape');
  await eventually(async () => assert.equal(await page.getByRole('dialog').isVisible(), false));
  await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement.dataset.index), '2'));
  await close();
});

test(
    'a photo is dated on the clock where it was taken when the hub knows that zone, else on this computer\'s',
    async () => {
      // The page runs in Moscow (UTC+3). The first was taken 2019-12-31 21:30 at -05:00; the second has no
      // zone (an older hub, or a file without one); the third names a zone no place has, and counts as
      // without one.
      const zoned = {...hubItem(0), taken: Date.UTC(2020, 0, 1, 2, 30), takenOffset: -300};
      const unzoned = {...hubItem(1), taken: Date.UTC(2019, 11, 31, 23, 0)};
      const wrong = {...hubItem(2), taken: Date.UTC(2019, 11, 31, 22, 0), takenOffset: 100000};
      const {page, close} = await openHub({
        photos: () => ({status: 200, json: {items: [zoned, unzoned, wrong], next: null}}),
      });
      await eventually(async () => assert.equal(await page.locator('.view-hub .tile').count(), 3));
      const headers = await page.locator('.view-hub .grid-header')
                          .evaluateAll(
                              (nodes) => nodes.map(
                                  (node) => `${node.firstChild.textContent}: ${node.lastChild.textContent}`));
      assert.deepEqual(headers, ['Декабрь 2019: 1', 'Январь 2020: 2']);
      const labels = await page.locator('.view-hub .tile')
                         .evaluateAll(
                             (nodes) => nodes.sort((a, b) => a.dataset.index - b.dataset.index)
                                            .map((node) => node.getAttribute('aria-label')));
      assert.deepEqual(labels.map(space), [
        'IMG_0000.jpg, 31 декабря 2019, 21:30',
        'IMG_0001.jpg, 1 января 2020, 02:00',
        'IMG_0002.jpg, 1 января 2020, 01:00',
      ]);
      await close();
    });

test('a thumbnail the hub does not have shows a quiet placeholder', async () => {
  const { page, close } = await openHub({
    photos: () => ({ status: 200, json: { items: [hubItem(0), hubItem(1)], next: null } }),
    setup: (app) => app.missingPictures.add(hubItem(1).sha),
  });
  await eventually(async () => assert.equal(await page.locator('.view-hub .tile.broken').count(), 1));
  assert.equal(await page.locator('.view-hub .tile.broken').getAttribute('data-index'), '1');
  await close();
});
