// Russian wording of numbers, sizes and dates.

const numbers = new Intl.NumberFormat('ru-RU');
const plurals = new Intl.PluralRules('ru-RU');
const monthYear = new Intl.DateTimeFormat('ru-RU', { month: 'long', year: 'numeric' });
const dayMonth = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long' });
const dayMonthYear = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });
const clock = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' });

export function formatCount(n) {
  return numbers.format(n);
}

// forms: [one, few, many], as in "файл", "файла", "файлов".
export function plural(n, forms) {
  const index = { one: 0, few: 1 }[plurals.select(n)] ?? 2;
  return `${formatCount(n)} ${forms[index]}`;
}

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];

export function formatBytes(bytes) {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 Б';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return `${new Intl.NumberFormat('ru-RU', { maximumFractionDigits: digits }).format(value)} ${UNITS[unit]}`;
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

export function formatDate(ms) {
  if (!Number.isFinite(ms) || ms === 0) return 'Дата неизвестна';
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? 'Дата неизвестна' : `${withoutYearMark(dayMonthYear.format(date))}, ${clock.format(date)}`;
}

// Section titles of the galleries: "Март 2024".
export function formatMonth(year, month) {
  const title = withoutYearMark(monthYear.format(new Date(year, month, 1)));
  return title.charAt(0).toUpperCase() + title.slice(1);
}
