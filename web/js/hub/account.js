// The account's totals on the hub: how many files, how many bytes, and the quota if there is one.

import { errorText } from '../bridge.js';
import { hubErrorText, hubRequest } from './request.js';

export async function fetchAccount() {
  try {
    const reply = await hubRequest('GET', '/v1/me');
    if (reply.status !== 200) return { error: hubErrorText(reply), status: reply.status };
    const { photos, bytes, quota, email } = reply.json;
    return {
      email: typeof email === 'string' ? email : '',
      photos: Number.isFinite(photos) ? photos : 0,
      bytes: Number.isFinite(bytes) ? bytes : 0,
      quota: Number.isFinite(quota) && quota > 0 ? quota : 0,
    };
  } catch (error) {
    return { error: errorText(error), status: -1 };
  }
}
