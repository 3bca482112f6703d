// Reports what the window and the bridge do through the only way out a page has: requests to the hub, which the
// test hub records. The test steers the page with commands the hub hands out.
const post = (method, args) => window.webkit.messageHandlers.photo.postMessage({method, args});
const load = String(Math.random()).slice(2);
const status = document.getElementById('status');

function report(what, details = {}) {
  const query = new URLSearchParams({what, load, ...details});
  return post('hub.request', {method: 'GET', path: '/v1/me?' + query});
}

window.__photo = (name, payload) => {
  const restore = payload.restore ?? {};
  report('event', {name, account: payload.account ?? '', accent: payload.settings?.accent ?? '', permission: payload.permission ?? '',
    folders: JSON.stringify(payload.folders ?? []),
    restoreRunning: restore.running ?? '', restoreTotal: restore.total ?? '', restoreDone: restore.done ?? '',
    restoreBytes: restore.bytes ?? '', restoreFolder: restore.folder ?? '', restoreError: restore.error ?? ''});
};

const darkQuery = matchMedia('(prefers-color-scheme: dark)');
darkQuery.addEventListener('change', () => report('scheme', {dark: darkQuery.matches}));
document.addEventListener('visibilitychange', () => report('visibility', {state: document.visibilityState}));
document.addEventListener('mousedown', (event) => report('click', {x: event.clientX, y: event.clientY}));

// A bridge call the hub answers with its own query, `delay` milliseconds late.
const echo = (i, delay) => post('hub.request', {method: 'GET', path: `/v1/me/echo?i=${i}&delay=${delay}&load=${load}`});

const commands = {
  async navigate({url}) { location.href = url; setTimeout(() => report('stayed', {href: location.href}), 1500); },
  async link({url}) {
    const a = Object.assign(document.createElement('a'), {href: url, textContent: 'link'});
    document.body.append(a);
    a.click();
    setTimeout(() => report('stayed', {href: location.href}), 1500);
  },
  async theme({dark}) { await post('theme', dark === undefined ? {} : {dark}); },
  async accent({value}) { await post('set', {key: 'accent', value}); },
  async permission() { await post('perm.request'); await report('perm-replied'); },
  async changeFolders() { await post('folders.change'); await report('folders-replied'); },
  async focus({id}) { document.getElementById(id).focus(); await report('focused', {id}); },
  async value({id}) { await report('value', {id, value: document.getElementById(id).value}); },
  async scheme() { await report('scheme', {dark: darkQuery.matches}); },
  async fetch({path}) {
    const answer = await fetch(path);
    await report('fetched', {status: answer.status, type: answer.headers.get('Content-Type') ?? '', body: await answer.text()});
  },
  async list() {
    const list = await post('local.list');
    await report('listed', {count: list.length, list: JSON.stringify(list)});
  },
  // Bridge methods whose answer is all the test needs: null, or the error's text.
  async call({method, args}) {
    try { await post(method, args ?? {}); await report('called', {method, error: ''}); }
    catch (error) { await report('called', {method, error: error.message}); }
  },
  // Many calls at once, every `slowEvery`-th answered late; counts those that came back with their own answer.
  async burst({tag, count, slowEvery, delay}) {
    const outcomes = await Promise.all(Array.from({length: count}, (_, i) =>
      echo(i, i % slowEvery === 0 ? delay : 0).then(
        (answer) => (answer.status === 200 && answer.json.i === String(i) ? 'right' : 'wrong'),
        () => 'failed')));
    const counted = (outcome) => outcomes.filter((o) => o === outcome).length;
    await report('burst', {tag, issued: count, right: counted('right'), wrong: counted('wrong'), failed: counted('failed')});
  },
  // One call answered so late that the bridge is idle meanwhile: nothing else crosses it until the answer.
  async quiet({delay}) {
    try {
      const answer = await echo('quiet', delay);
      await report('quiet', {right: answer.status === 200 && answer.json.i === 'quiet'});
    } catch (error) { await report('quiet', {right: false, error: error.message}); }
  },
  // Late calls still under way when the page goes: their answers find no page to go to.
  async reloadDuring({count, delay}) {
    for (let i = 0; i < count; ++i) echo(i, delay).catch(() => {});
    await new Promise((done) => setTimeout(done, 100));
    location.reload();
  },
  async unknown() {
    try { await post('no.such.method'); await report('unknown', {error: ''}); }
    catch (error) { await report('unknown', {error: error.message}); }
  },
};

let done = 0;
async function poll() {
  try {
    const answer = await post('hub.request', {method: 'GET', path: '/v1/me/command'});
    for (const command of Array.isArray(answer.json) ? answer.json : []) {
      if (command.seq <= done || !commands[command.do]) continue;
      if (command.load && command.load !== load) continue;  // meant for a page shown before this one
      done = command.seq;
      await commands[command.do](command);
    }
  } catch (error) {
    await report('error', {message: String(error)});
  }
  setTimeout(poll, 150);
}

async function start() {
  const state = await post('state');
  await post('account.login', {login: 'tester@example.org', password: 'secret'});
  const frame = document.getElementById('child');
  const frameReady = () => frame.contentWindow.location.href.endsWith('child.html') && frame.contentDocument.readyState === 'complete';
  if (!frameReady()) await new Promise((done) => frame.addEventListener('load', done, {once: true}));
  const child = frame.contentWindow;
  await report('loaded', {
    href: location.href,
    platform: state.platform,
    haptic: typeof window.__haptic,
    childHaptic: typeof child.__haptic,
    secure: window.isSecureContext,
    visibility: document.visibilityState,
  });
  window.__haptic();
  status.textContent = 'ready';
  poll();
}

start().catch((error) => report('error', {message: String(error)}));
