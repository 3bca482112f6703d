// The page reaches the hub only through the application's proxy, which adds the account's token.

import { call } from '../bridge.js';

export const NO_CONNECTION = 'Нет связи с сервером';

export async function hubRequest(method, path, body) {
  const args = body === undefined ? { method, path } : { method, path, body };
  const reply = await call('hub.request', args);
  const status = Number.isInteger(reply?.status) ? reply.status : 0;
  const json = reply && typeof reply.json === 'object' && reply.json !== null ? reply.json : {};
  return { status, json };
}

// The hub's own words when it gave any, as the rest of the application shows them.
export function hubErrorText({ status, json }) {
  if (typeof json.error === 'string' && json.error !== '') return json.error;
  if (status === 0) return NO_CONNECTION;
  return `Сервер ответил ${status}`;
}
