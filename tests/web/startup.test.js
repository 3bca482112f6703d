// Start-up: the first snapshot is asked for once, pushed events win over an older answer, the page
// survives a bridge that is missing or failing, and a narrow window still works.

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

test('outside the application the page says so', async () => {
  const { page, errors, close } = await browser.open({ bridge: false });
  await page.getByText('Страница открыта не в приложении Lumisafe').waitFor();
  assert.deepEqual(errors, []);
  await close();
});

test('a failing first answer is shown with the way to try again', async () => {
  const { page, close } = await browser.open({ setup: (app) => {
    app.handlers.state = () => refuse('unknown method');
  } });
  await page.getByRole('heading', { name: 'Lumisafe не отвечает' }).waitFor();
  assert.equal(await page.locator('.notice-text').textContent(), 'Не удалось узнать состояние программы: unknown method');
  await page.getByRole('button', { name: 'Попробовать ещё раз' }).waitFor();
  await close();
});

test('a state pushed before the answer to "state" wins over that older answer', async () => {
  const answer = deferred();
  const { page, app, close } = await browser.open({ setup: (fake) => {
    fake.handlers.state = () => answer.promise;
  } });
  await eventually(() => assert.equal(app.callsOf('state').length, 1));
  await app.push(snapshot({ account: 'anna@example.org' }));
  await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
  answer.resolve(snapshot({ account: null }));
  await page.waitForTimeout(200);
  assert.equal(await page.getByRole('heading', { name: 'Копирование', exact: true }).isVisible(), true);
  assert.equal(app.callsOf('state').length, 1);
  await close();
});

test('a snapshot with missing or mistyped members does not break the page', async () => {
  const { page, errors, close } = await browser.open({
    state: { account: 'anna@example.org', backup: { running: 'yes', total: '12', done: null }, settings: 7 },
  });
  await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
  // Without a word on the permission the page asks for it rather than assuming it.
  await page.getByRole('heading', { name: 'Разрешите доступ к фото' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Скопировать сейчас' }).isVisible(), true);
  assert.deepEqual(errors, []);
  await close();
});

test('a narrow window puts the sections on top and keeps at least two columns', async () => {
  const { page, close } = await browser.open({
    hash: '#local',
    viewport: { width: 420, height: 560 },
    state: snapshot(),
    setup: (app) => app.answerInPage('local.list', (n) => Array.from({ length: n }, (_, i) => ({
      lid: `N${i}`, name: 'Фото', mime: 'image/jpeg', taken: Date.UTC(2025, 0, 20) - i * 3600e3, size: 0, sha: i % 3 ? 'f'.repeat(64) : null,
    })), 40),
  });
  await page.locator('.view-local .tile.loaded').first().waitFor();
  const nav = await page.getByRole('navigation', { name: 'Разделы' }).boundingBox();
  assert.ok(nav.width > 380 && nav.y >= 28, 'the sections run along the top, below the window strip');
  const rowTops = await page.locator('.view-local .tile').evaluateAll((tiles) => tiles.map((t) => t.getBoundingClientRect().top));
  assert.ok(rowTops.filter((top) => top === Math.min(...rowTops)).length >= 2);
  await page.waitForTimeout(300);
  await screenshot(page, 'narrow-local');
  await close();
});

describe('nothing clickable lies under the window\'s drag strip', () => {
  const screens = [
    ['sign-in', { state: snapshot({ account: null }) }, '.auth-form'],
    ['backup', { state: snapshot({ permission: 'unknown' }) }, '.view-backup'],
    ['settings', { hash: '#settings', state: snapshot() }, '.view-settings'],
    ['viewer', {
      hash: '#local',
      state: snapshot(),
      setup: (app) => app.answerInPage('local.list', () => [{ lid: 'A', name: 'Фото', mime: 'image/jpeg', taken: 1, size: 0, sha: null }]),
      open: async (page) => page.locator('.view-local .tile').first().click(),
    }, 'dialog[open]'],
  ];
  for (const [name, options, ready] of screens) {
    test(name, async () => {
      const { page, close } = await browser.open(options);
      await options.open?.(page);
      await page.locator(ready).waitFor();
      const reachable = await page.evaluate(() => {
        const found = [];
        for (let x = 2; x < innerWidth; x += 8) {
          for (let y = 1; y < 28; y += 4) {
            const hit = document.elementsFromPoint(x, y)
              .find((el) => el.matches('a, button, input, label, [tabindex]:not([tabindex="-1"])'));
            if (hit) found.push(hit.outerHTML.slice(0, 60));
          }
        }
        return [...new Set(found)];
      });
      assert.deepEqual(reachable, []);
      await close();
    });
  }
});

// A module that is imported but not preloaded is fetched only once the module above it has been read, a
// round trip per level before the first screen; a preloaded module nobody imports is fetched for nothing.
test('the page preloads exactly the modules it imports', async () => {
  const { page, close } = await browser.open({ state: snapshot({ account: 'anna@example.org' }) });
  await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
  const { preloaded, fetched } = await page.evaluate(() => {
    const base = new URL('js/', location.href).href;
    const name = (url) => url.slice(base.length);
    return {
      preloaded: [...document.querySelectorAll('link[rel="modulepreload"]')].map((link) => name(link.href)).sort(),
      fetched: performance.getEntriesByType('resource').map((entry) => entry.name)
        .filter((url) => url.endsWith('.js')).map(name),
    };
  });
  const imported = fetched.filter((module) => !['main.js', 'first-paint.js'].includes(module));
  assert.ok(imported.length > 0);
  assert.deepEqual([...new Set(imported)].sort(), preloaded);
  await close();
});
