// Light and dark appearance and the accent colour, applied to the page at once and passed on to the
// window. The window does not remember the theme, so the page tells it on every start.

import { call } from './bridge.js';

export const DEFAULT_ACCENT = '#e0407a';
export const THEMES = ['light', 'dark', 'system'];

const media = window.matchMedia('(prefers-color-scheme: dark)');
// Once the page has forced the window's appearance, the media query reports that, no longer the
// system's own choice; so the system's answer is taken from before the first "theme" message.
let systemDark = media.matches;
let sentDark = null;
let currentTheme = 'system';

media.addEventListener('change', (event) => {
  if (sentDark !== null) return;
  systemDark = event.matches;
  if (currentTheme === 'system') paint(systemDark);
});

export function validAccent(value) {
  return typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value) ? value.toLowerCase() : DEFAULT_ACCENT;
}

export function validTheme(value) {
  return THEMES.includes(value) ? value : 'system';
}

function luminance(hex) {
  const channel = (offset) => {
    const c = parseInt(hex.slice(offset, offset + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

// The theme shown before the first snapshot (see first-paint.js) reads what is kept here.
const STORED_THEME = 'lumisafe.theme';
let firstPaint = true;

function paint(dark) {
  const root = document.documentElement;
  const theme = dark ? 'dark' : 'light';
  const instant = firstPaint;
  firstPaint = false;
  if (root.dataset.theme === theme) return;
  if (instant) root.classList.add('theme-instant');
  root.dataset.theme = theme;
  root.style.colorScheme = theme;
  if (!instant) return;
  // The new colours are computed while transitions are off; a frame later nothing is left to fade.
  getComputedStyle(document.body ?? root).color;
  requestAnimationFrame(() => requestAnimationFrame(() => root.classList.remove('theme-instant')));
}

let kept = null;

function keep(theme) {
  if (theme === kept) return;
  kept = theme;
  try {
    localStorage.setItem(STORED_THEME, theme);
  } catch {
    // Without storage the next start follows the system until the first snapshot.
  }
}

export function applyAccent(value) {
  const accent = validAccent(value);
  const root = document.documentElement.style;
  root.setProperty('--accent', accent);
  // White text where it reads well on the accent, near-black on light accents.
  root.setProperty('--on-accent', luminance(accent) > 0.45 ? '#17171a' : '#ffffff');
  return accent;
}

export function applyTheme(value) {
  currentTheme = validTheme(value);
  keep(currentTheme);
  const dark = currentTheme === 'dark' || (currentTheme === 'system' && systemDark);
  paint(dark);
  // "system" leaves the window alone unless the page forced the other appearance before.
  const wanted = currentTheme === 'system' ? (sentDark === null ? null : systemDark) : dark;
  if (wanted !== null && wanted !== sentDark) {
    sentDark = wanted;
    call('theme', { dark: wanted }).catch(() => {});
  }
  return currentTheme;
}

// A choice the user just made wins over snapshots until the application has answered the "set":
// snapshots pushed before that may have been taken before the choice was stored, and showing them
// would flick the page back to the older value.
const pending = new Map();
const appliers = { accent: applyAccent, theme: applyTheme };

export function choose(key, value) {
  const choice = { value };
  pending.set(key, choice);
  appliers[key](value);
  return call('set', { key, value }).finally(() => {
    if (pending.get(key) === choice) pending.delete(key);
  });
}

export function applySettings(settings) {
  const shown = {};
  for (const key of Object.keys(appliers)) {
    const choice = pending.get(key);
    shown[key] = appliers[key](choice ? choice.value : settings[key]);
  }
  return shown;
}
