// Galleries are grouped by month of capture. The lists arrive newest first, so a section is a run of
// neighbouring items from the same month; items without a date form their own "Без даты" run.

import {formatMonth, wallClockThere} from '../format.js';

export const UNDATED = -1;

// The month on the clock where the photo was taken when its zone (`offset`, minutes east of UTC) is known,
// else on this computer's.
export function monthKey(taken, offset = null) {
  if (!Number.isFinite(taken) || taken === 0) return UNDATED;
  const there = wallClockThere(taken, offset);
  if (there) {
    const year = there.getUTCFullYear();
    return Number.isNaN(year) ? UNDATED : year * 12 + there.getUTCMonth();
  }
  const date = new Date(taken);
  const year = date.getFullYear();
  return Number.isNaN(year) ? UNDATED : year * 12 + date.getMonth();
}

// Extends `sections` in place with items[from...]; appending a page therefore costs only that page.
export function extendSections(sections, items, from = 0) {
  let last = sections[sections.length - 1];
  for (let i = from; i < items.length; i += 1) {
    const key = monthKey(items[i].taken, items[i].takenOffset);
    if (last && last.key === key) {
      last.count += 1;
    } else {
      last = { key, start: i, count: 1 };
      sections.push(last);
    }
  }
  return sections;
}

export function sectionTitle(key) {
  return key === UNDATED ? 'Без даты' : formatMonth(Math.floor(key / 12), key % 12);
}
