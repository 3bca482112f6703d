// The one picture of the application's state the page shows: the latest snapshot, read defensively so
// that a missing or mistyped member never breaks a view.

const DEFAULT_ACCENT = '#e0407a';

function text(value, fallback = '') {
  return typeof value === 'string' ? value : fallback;
}

function count(value) {
  return Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

// The last run's failed files: each with a name and the reason, others dropped.
function failures(value) {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item) => item && typeof item.name === 'string' && typeof item.reason === 'string')
    .map(({ name, reason }) => ({ name, reason }));
}

// The folders being backed up: absolute paths, others dropped.
function folders(value) {
  return Array.isArray(value) ? value.filter((folder) => typeof folder === 'string' && folder.startsWith('/')) : [];
}

// The hub the application talks to; none when it has none.
function hub(value) {
  if (!value || typeof value !== 'object' || typeof value.url !== 'string' || value.url === '') return null;
  return { url: value.url, fingerprint: typeof value.fingerprint === 'string' ? value.fingerprint : '' };
}

export function normalizeSnapshot(raw) {
  const snapshot = raw && typeof raw === 'object' ? raw : {};
  const backup = snapshot.backup && typeof snapshot.backup === 'object' ? snapshot.backup : {};
  const settings = snapshot.settings && typeof snapshot.settings === 'object' ? snapshot.settings : {};
  const permission = ['granted', 'denied', 'unknown'].includes(snapshot.permission) ? snapshot.permission : 'unknown';
  const restore = snapshot.restore && typeof snapshot.restore === 'object' ? snapshot.restore : {};
  const failed = failures(backup.failed);
  const notRestored = failures(restore.failed);
  return {
    account: typeof snapshot.account === 'string' && snapshot.account !== '' ? snapshot.account : null,
    hubReady: snapshot.hubReady === true,
    hub: hub(snapshot.hub),
    permission,
    folders: folders(snapshot.folders),
    backup: {
      enabled: backup.enabled !== false,
      running: backup.running === true,
      total: count(backup.total),
      done: count(backup.done),
      uploaded: count(backup.uploaded),
      current: text(backup.current),
      last: Number.isFinite(backup.last) && backup.last > 0 ? backup.last : 0,
      error: text(backup.error),
      failed,
      failedCount: Math.max(count(backup.failedCount), failed.length),
      bytesSent: count(backup.bytesSent),
      bytesTotal: count(backup.bytesTotal),
      speed: Number.isFinite(backup.speed) && backup.speed > 0 ? backup.speed : 0,
      secondsLeft: Number.isFinite(backup.secondsLeft) && backup.secondsLeft >= 0 ? backup.secondsLeft : null,
      stalled: backup.stalled === true,
      // Not copied in the last run: its failures and, when the hub stopped answering, what it did not reach.
      notCopied: Math.max(count(backup.notCopied), count(backup.failedCount), failed.length),
      cutShort: backup.cutShort === true,
      waitingForHub: backup.waitingForHub === true,
      // The library's listing while a run waits for it.
      scanning: backup.scanning === true,
      scanFound: count(backup.scanFound),
      scanToRead: count(backup.scanToRead),
      scanRead: count(backup.scanRead),
    },
    // The current or last restore from the hub; an application without one reads as none yet.
    restore: {
      running: restore.running === true,
      total: count(restore.total),
      done: count(restore.done),
      bytes: count(restore.bytes),
      current: text(restore.current),
      error: text(restore.error),
      folder: text(restore.folder),
      failed: notRestored,
      failedCount: Math.max(count(restore.failedCount), notRestored.length),
    },
    settings: {
      accent: text(settings.accent, DEFAULT_ACCENT),
      theme: text(settings.theme, 'system'),
    },
  };
}

export class Store {
  #state = null;
  #listeners = new Set();

  get state() {
    return this.#state;
  }

  set(raw) {
    const previous = this.#state;
    this.#state = normalizeSnapshot(raw);
    for (const listener of this.#listeners) listener(this.#state, previous);
  }

  subscribe(listener) {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
}
