// One Chromium per test file (Debian's own, never a downloaded one) and a fresh page per test.

import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { FakeApp } from './fake-app.js';
import { startServer } from './server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ARTIFACTS = process.env.LUMISAFE_WEB_ARTIFACTS
  ?? path.resolve(here, '../../../build/web/page-screenshots');

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export async function startBrowser() {
  const [browser, server] = await Promise.all([
    chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS }),
    startServer(),
  ]);
  await mkdir(ARTIFACTS, { recursive: true });
  return {
    // The page at the window's size, with the fake native side installed before any script runs.
    async open({ state, viewport = { width: 1160, height: 780 }, colorScheme = 'light', setup, bridge = true, hash = '' } = {}) {
      const context = await browser.newContext({ viewport, colorScheme, locale: 'ru-RU', timezoneId: 'Europe/Moscow' });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error));
      // The application serves the page under a content security policy; a breach would break it there.
      page.on('console', (message) => {
        if (message.text().includes('Content Security Policy')) errors.push(new Error(message.text()));
      });
      const app = new FakeApp(page);
      if (bridge) await app.install();
      if (state) app.state = state;
      await setup?.(app);
      await page.goto(server.url + hash);
      // Closing also fails the test on any uncaught page error or policy breach it left behind.
      const close = async () => {
        await context.close();
        if (errors.length) throw new AggregateError(errors, `the page reported: ${errors.map(String).join('; ')}`);
      };
      return { page, app, errors, close };
    },
    async close() {
      await Promise.all([browser.close(), server.close()]);
    },
  };
}

export async function screenshot(page, name) {
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

// Polls an assertion until it holds, so tests wait for the page without fixed sleeps.
export async function eventually(check, { timeout = 5000, interval = 25 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
      await new Promise((resolve) => setTimeout(resolve, interval));
    }
  }
}
