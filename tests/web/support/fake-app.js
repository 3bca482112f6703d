// Stands in for the native side of the page: the "photo" message handler (postMessage returns a
// promise, as WebKit's handler with reply does), the pushed "state" event, and the photo://app/
// picture addresses. Every bridge call and every picture request is recorded.

import { picture } from './png.js';
import { snapshot } from './snapshot.js';

const PICTURE = /\/(thumb|orig|lthumb|lorig)\/([^/?#]+)$/;

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A reply that fails the page's call with this text, as the native side's error reply does.
export class Refusal {
  constructor(text) {
    this.text = text;
  }
}

export const refuse = (text) => new Refusal(text);

export class FakeApp {
  calls = [];
  pictures = [];
  missingPictures = new Set();
  state = snapshot();
  hub = new Map();

  constructor(page) {
    this.page = page;
    this.handlers = {
      state: () => this.state,
      'hub.request': ({ method, path }) => this.#hubAnswer(method, path),
      'local.list': () => [],
    };
  }

  async install() {
    // The handler posts each message to a routed address; the test answers it, whenever it likes.
    await this.page.route('**/__photo-bridge', async (route) => {
      const reply = await this.#handle(JSON.parse(route.request().postData()));
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) }).catch(() => {});
    });
    await this.page.addInitScript(() => {
      // Answers made inside the page (see answerInPage); the call still goes out to be recorded.
      window.__inPageAnswers = {};
      window.webkit = {
        messageHandlers: {
          photo: {
            async postMessage(message) {
              const answer = await fetch('/__photo-bridge', { method: 'POST', body: JSON.stringify(message) });
              const reply = await answer.json();
              if ('error' in reply) throw new Error(reply.error);
              const local = window.__inPageAnswers[message.method];
              return local ? local() : reply.value;
            },
          },
        },
      };
    });
    await this.page.route(PICTURE, (route) => this.#picture(route));
    return this;
  }

  // For answers too large to ship quickly from the test: `make(arg)` runs in the page and its
  // result is the reply to every call of `method`.
  async answerInPage(method, make, arg) {
    this.handlers[method] = null;
    await this.page.addInitScript({
      content: `window.__inPageAnswers[${JSON.stringify(method)}] = () => (${make})(${JSON.stringify(arg)});`,
    });
  }

  // What the page asked for with this method, in order.
  callsOf(method) {
    return this.calls.filter((call) => call.method === method).map((call) => call.args);
  }

  // The event exactly as the application evaluates it.
  async push(state) {
    this.state = state;
    const script = `window.__photo && window.__photo(...${JSON.stringify(['state', state])})`;
    await this.page.evaluate(script);
  }

  answerHub(method, path, reply) {
    this.hub.set(`${method} ${path}`, reply);
  }

  async #handle(message) {
    const method = message?.method;
    const args = message?.args && typeof message.args === 'object' && !Array.isArray(message.args) ? message.args : {};
    this.calls.push({ method, args });
    const handler = this.handlers[method];
    if (handler === undefined) {
      return ['account.login', 'account.register', 'account.logout', 'local.open', 'backup.start', 'backup.stop',
        'backup.set', 'perm.request', 'folders.change', 'hub.set', 'photo.save', 'set', 'theme', 'restore.start',
        'restore.stop', 'restore.open'].includes(method)
        ? { value: null }
        : { error: 'unknown method' };
    }
    try {
      const value = await (typeof handler === 'function' ? handler(args) : handler);
      return value instanceof Refusal ? { error: value.text } : { value: value ?? null };
    } catch (error) {
      return { error: String(error?.message ?? error) };
    }
  }

  async #hubAnswer(method, path) {
    const reply = this.hub.get(`${method} ${path}`);
    if (typeof reply === 'function') return reply();
    if (reply) return reply;
    if (path.startsWith('/v1/photos')) return { status: 200, json: { items: [], next: null } };
    if (path === '/v1/me') return { status: 200, json: { email: this.state.account, photos: 0, bytes: 0, quota: 0 } };
    return { status: 404, json: {} };
  }

  async #picture(route) {
    const url = new URL(route.request().url());
    const [, kind, id] = url.pathname.match(PICTURE);
    const name = decodeURIComponent(id);
    this.pictures.push({ kind, id: name });
    if (this.missingPictures.has(name)) {
      await route.fulfill({ status: 404, body: '' });
      return;
    }
    const large = kind === 'orig' || kind === 'lorig';
    await route.fulfill({
      status: 200,
      contentType: 'image/png',
      headers: { 'Cache-Control': 'max-age=3600' },
      body: picture(name, large ? 480 : 128, large ? 320 : 128),
    });
  }
}
