// Russian wording of numbers, sizes and dates.

const numbers = new Intl.NumberFormat('ru-RU');
const tenths = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 1 });
const plurals = new Intl.PluralRules('ru-RU');
const monthYear = new Intl.DateTimeFormat('ru-RU', { month: 'long', year: 'numeric' });
const dayMonth = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long' });
const dayMonthYear = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });
const clock = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' });
// The same, for a wall clock already moved to the zone a photo was taken in.
const dayMonthYearThere =
    new Intl.DateTimeFormat('ru-RU', {day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC'});
const clockThere = new Intl.DateTimeFormat('ru-RU', {hour: '2-digit', minute: '2-digit', timeZone: 'UTC'});

// The zone a photo was taken in, in minutes east of UTC, as the listings give it; null when unknown.
export function zoneOffset(value) {
  return Number.isInteger(value) && Math.abs(value) <= 16 * 60 ? value : null;
}

// The wall clock where the photo was taken as a Date to be read in UTC, or null without a zone.
export function wallClockThere(ms, offset) {
  return zoneOffset(offset) === null ? null : new Date(ms + offset * 60000);
}

// A number and the unit or the word it counts never part at the end of a line: "7,3 МБ", "12 файлов".
const NO_BREAK = '\u00a0';

export function formatCount(n) {
  return numbers.format(n);
}

// forms: [one, few, many], as in "файл", "файла", "файлов".
export function plural(n, forms) {
  const index = { one: 0, few: 1 }[plurals.select(n)] ?? 2;
  return `${formatCount(n)}${NO_BREAK}${forms[index]}`;
}

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];

// In steps of 1024: "512 Б", "1,5 КБ", "7,3 МБ", "10 ГБ".
export function formatBytes(bytes) {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Tenths only where they tell something; what rounds up to 1024 is the next unit's 1.
  let shown = unit === 0 || value >= 100 ? Math.round(value) : Math.round(value * 10) / 10;
  if (shown >= 1024 && unit < UNITS.length - 1) {
    shown = 1;
    unit += 1;
  }
  return `${tenths.format(shown)}${NO_BREAK}${UNITS[unit]}`;
}

// "12 марта 2024 г." reads better without the year's abbreviation.
const withoutYearMark = (text) => text.replace(/\s*г\.$/, '');

function startOfDay(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// "сегодня в 14:05", "вчера в 09:12", "12 марта в 10:00", "3 мая 2023 в 18:30".
export function formatMoment(ms, now = Date.now()) {
  const date = new Date(ms);
  const days = Math.round((startOfDay(new Date(now)) - startOfDay(date)) / 86400000);
  const time = clock.format(date);
  if (days === 0) return `сегодня в ${time}`;
  if (days === 1) return `вчера в ${time}`;
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return `${withoutYearMark((sameYear ? dayMonth : dayMonthYear).format(date))} в ${time}`;
}

// A photo's date on the clock where it was taken when `offset` (minutes east of UTC) is known, else on this
// computer's.
export function formatDate(ms, offset = null) {
  if (!Number.isFinite(ms) || ms === 0) return 'Дата неизвестна';
  const there = wallClockThere(ms, offset);
  const date = there ?? new Date(ms);
  if (Number.isNaN(date.getTime())) return 'Дата неизвестна';
  const [day, time] = there ? [dayMonthYearThere, clockThere] : [dayMonthYear, clock];
  return `${withoutYearMark(day.format(date))}, ${time.format(date)}`;
}

// Section titles of the galleries: "Март 2024".
export function formatMonth(year, month) {
  const title = withoutYearMark(monthYear.format(new Date(year, month, 1)));
  return title.charAt(0).toUpperCase() + title.slice(1);
}

// "1,2 МБ/с".
export function formatSpeed(bytesPerSecond) {
  return `${formatBytes(bytesPerSecond)}/с`;
}

// "осталось меньше минуты", "осталось 3 мин", "осталось 2 ч 5 мин": whole minutes, as an estimate is read.
export function formatTimeLeft(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 60) return 'осталось меньше минуты';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `осталось ${minutes}${NO_BREAK}мин`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `осталось ${formatCount(hours)}${NO_BREAK}ч` : `осталось ${formatCount(hours)}${NO_BREAK}ч ${rest}${NO_BREAK}мин`;
}
