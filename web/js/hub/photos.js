// The hub's listing, newest first, fetched a page at a time as the gallery scrolls towards its end.

import {errorText} from '../bridge.js';
import {zoneOffset} from '../format.js';

import {hubErrorText, hubRequest} from './request.js';

export const PAGE_SIZE = 500;

function readItem(raw) {
  if (!raw || typeof raw !== 'object' || typeof raw.sha !== 'string' || raw.sha === '') return null;
  return {
    sha: raw.sha,
    name: typeof raw.name === 'string' && raw.name !== '' ? raw.name : 'Без имени',
    mime: typeof raw.mime === 'string' ? raw.mime : '',
    taken: Number.isFinite(raw.taken) ? raw.taken : 0,
    // Left out by older hubs, and for photos whose zone is unknown.
    takenOffset: zoneOffset(raw.takenOffset),
    size: Number.isFinite(raw.size) ? raw.size : 0,
    device: typeof raw.device === 'string' ? raw.device : '',
    added: Number.isFinite(raw.added) ? raw.added : 0,
  };
}

export class HubPhotos {
  items = [];
  // undefined: nothing asked yet; a string: the next page's cursor; null: the listing is complete.
  cursor = undefined;
  loading = false;
  error = '';
  status = 0;
  #generation = 0;
  #onChange;

  constructor(onChange) {
    this.#onChange = onChange;
  }

  get complete() {
    return this.cursor === null;
  }

  get started() {
    return this.cursor !== undefined || this.loading || this.error !== '';
  }

  reset() {
    this.#generation += 1;
    this.items = [];
    this.cursor = undefined;
    this.loading = false;
    this.error = '';
    this.status = 0;
  }

  async reload() {
    this.reset();
    this.#onChange({ reset: true });
    await this.more();
  }

  async more() {
    if (this.loading || this.complete) return;
    const generation = this.#generation;
    const first = this.cursor === undefined;
    let path = `/v1/photos?limit=${PAGE_SIZE}`;
    if (!first) path += `&cursor=${encodeURIComponent(this.cursor)}`;
    this.loading = true;
    this.error = '';
    this.#onChange({});
    let reply;
    try {
      reply = await hubRequest('GET', path);
    } catch (error) {
      reply = { status: -1, json: { error: errorText(error) } };
    }
    if (generation !== this.#generation) return;
    this.loading = false;
    this.status = reply.status;
    if (reply.status !== 200 || !Array.isArray(reply.json.items)) {
      this.error = reply.status === 200 ? 'Сервер прислал непонятный ответ' : hubErrorText(reply);
      this.#onChange({});
      return;
    }
    const added = reply.json.items.map(readItem).filter(Boolean);
    this.items = this.items.concat(added);
    const next = reply.json.next;
    // A page that brings nothing new must not make the gallery ask for the same page forever.
    this.cursor = typeof next === 'string' && next !== '' && added.length > 0 ? next : null;
    this.#onChange({ added: added.length, first });
  }
}
