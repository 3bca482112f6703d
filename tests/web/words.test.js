// The page's words: the server has one name and the invitation one name in every text, and numbers
// are written the Russian way: a decimal comma, and a number never parted from its unit or from what
// it counts at the end of a line.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { eventually, startBrowser } from './support/browser.js';
import { snapshot } from './support/snapshot.js';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser.close());

const MiB = 1024 ** 2;
const GiB = 1024 ** 3;

// Every text in the page, shown or waiting hidden, with the attributes that are read aloud or shown on hover.
function allTexts() {
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.textContent.trim()) texts.push(node.textContent.trim());
  }
  for (const element of document.querySelectorAll('[aria-label], [title], [aria-valuetext], [placeholder]')) {
    for (const name of ['aria-label', 'title', 'aria-valuetext', 'placeholder']) {
      if (element.hasAttribute(name)) texts.push(element.getAttribute(name));
    }
  }
  return texts;
}

const RULES = [
  ['the server is called "сервер"', /хаб|\bhub\b|хранилищ/i],
  ['the invitation is called "код приглашения"', /ключ|инвайт|\binvit/i],
  ['a decimal comma, not a point', /\d\.\d/],
  ['no ordinary space inside a number', /\d \d/],
  ['no ordinary space before a unit', /\d (?:Б|КБ|МБ|ГБ|ТБ)(?!\p{L})/u],
  ['no ordinary space before what is counted', /\d (?:файл|фото|видео|минут)/],
];

function breaches(texts) {
  return texts.flatMap((text) => RULES.filter(([, pattern]) => pattern.test(text)).map(([rule]) => `${rule}: «${text}»`));
}

test('every screen follows the page\'s words', async () => {
  const items = Array.from({ length: 12 }, (_, i) => ({
    sha: i.toString(16).padStart(64, 'a'),
    name: `IMG_${i}.jpg`,
    mime: 'image/jpeg',
    taken: Date.UTC(2024, 7, 20) - i * 86400e3,
    size: 7.25 * MiB,
    device: 'Ноутбук Анны',
  }));
  const { page, app, close } = await browser.open({
    state: snapshot({ account: null }),
    setup: (fake) => {
      fake.answerHub('GET', '/v1/me', { status: 200, json: { email: 'anna@example.org', photos: 1530, bytes: 7.25 * GiB, quota: 10 * GiB } });
      fake.answerHub('GET', '/v1/photos?limit=500', { status: 200, json: { items, next: null } });
      fake.handlers['local.list'] = () => items.map((item, i) => ({ lid: `L${i}`, mime: item.mime, taken: item.taken, sha: i % 3 ? item.sha : null }));
    },
  });
  const seen = new Set();
  const look = async (screen) => {
    for (const text of await page.evaluate(allTexts)) seen.add(text);
    const found = breaches([...seen]);
    assert.deepEqual(found, [], screen);
  };

  await page.getByRole('button', { name: 'Войти' }).waitFor();
  await look('sign-in');
  await app.push(snapshot({ backup: { running: true, total: 2400, done: 1234, uploaded: 1000, current: 'IMG_7.jpg' } }));
  await page.getByText('Копирую фото и видео').waitFor();
  await look('a running backup');
  await app.push(snapshot({ backup: { last: Date.now() - 3600e3, error: 'Часть снимков не отправилась, попробую ещё' } }));
  await look('a finished backup');
  await page.goto(`${page.url().split('#')[0]}#local`);
  await page.locator('.view-local .grid-header').first().waitFor();
  await look('this computer');
  await page.goto(`${page.url().split('#')[0]}#hub`);
  await eventually(async () => assert.match(await page.locator('.view-hub .view-subtitle').textContent(), /ГБ из/));
  await look('the server');
  await page.locator('.view-hub .tile[data-index="0"]').click();
  await page.getByRole('dialog').waitFor();
  await look('the viewer');
  await page.keyboard.press('Escape');
  await page.goto(`${page.url().split('#')[0]}#settings`);
  await page.getByText('На сервере 1 530 файлов').waitFor();
  await look('settings');

  // The texts the rules were meant for are among those seen, as they should read.
  for (const text of ['1\u00a0530\u00a0файлов · 7,3\u00a0ГБ из 10\u00a0ГБ', 'На сервере 1\u00a0530\u00a0файлов, 7,3\u00a0ГБ из 10\u00a0ГБ',
    'Через несколько секунд после запуска и потом каждые 15\u00a0минут', '1\u00a0234 из 2\u00a0400']) {
    assert.ok(seen.has(text), `«${text}» is shown`);
  }
  await close();
});

test('sizes are written in the units of 1024 with at most one decimal', async () => {
  const { page, close } = await browser.open({ state: snapshot() });
  await page.getByRole('heading', { name: 'Копирование', exact: true }).waitFor();
  const cases = [
    [0, '0 Б'],
    [-5, '0 Б'],
    [Number.NaN, '0 Б'],
    [1023, '1 023 Б'],
    [1536, '1,5 КБ'],
    [7.25 * MiB, '7,3 МБ'],
    [150 * MiB, '150 МБ'],
    // What would read "1 024 МБ" is a gigabyte.
    [GiB - 1, '1 ГБ'],
    [10 * GiB, '10 ГБ'],
    [2.5 * 1024 ** 4, '2,5 ТБ'],
    [2048 * 1024 ** 4, '2 048 ТБ'],
  ];
  const shown = await page.evaluate(async (sizes) => {
    const { formatBytes } = await import('./js/format.js');
    return sizes.map((size) => formatBytes(size));
  }, cases.map(([size]) => size));
  assert.deepEqual(shown.map((text) => text.replace(/\u00a0/g, ' ')), cases.map(([, text]) => text));
  assert.ok(shown.every((text) => /\u00a0[КМГТ]?Б$/.test(text)), 'the unit is joined to its number');
  await close();
});
