// Runs before the page is first painted, so that a dark start is dark from its first frame. The
// application tells the page its theme only once the page has asked, which is after that frame; the
// page therefore keeps the last theme it was given and otherwise follows the system.
(() => {
  const root = document.documentElement;
  let theme = null;
  try {
    theme = localStorage.getItem('lumisafe.theme');
  } catch {
    // Storage can be refused; the system's choice is then the best guess.
  }
  const dark = theme === 'dark' || (theme !== 'light' && matchMedia('(prefers-color-scheme: dark)').matches);
  root.dataset.theme = dark ? 'dark' : 'light';
  root.style.colorScheme = dark ? 'dark' : 'light';
})();
