// A scrolling grid of square pictures grouped under month titles. Only the rows near the visible part
// exist in the document, and their elements are reused as the user scrolls, so a list of a hundred
// thousand items scrolls as smoothly as a list of a hundred. Pictures are asked for only for tiles
// that are actually shown, and not at all while the list flies past.

import { h, setText } from '../dom.js';
import { formatCount } from '../format.js';
import { makeHeader, makeTile } from './grid-nodes.js';
import { extendSections, sectionTitle } from './sections.js';

const HEADER = 0;
const TILES = 1;
const FAST_PX_PER_MS = 4;
// While the list flies past, pictures wait until the scrolling has rested for a few frames. Counting
// frames rather than milliseconds keeps that true on a busy computer, where frames come slower.
const SETTLE_FRAMES = 4;

function lastAtOrBefore(array, length, value) {
  let low = 0;
  let high = length - 1;
  let found = 0;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (array[middle] <= value) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}

export class VirtualGrid {
  items = [];
  sections = [];
  active = 0;

  #options;
  #tiles = new Map();
  #headers = new Map();
  #tilePool = [];
  #headerPool = [];
  #rowTop = new Float64Array(0);
  #rowKind = new Uint8Array(0);
  #rowFirst = new Int32Array(0);
  #rowLength = new Int32Array(0);
  #rowCount = 0;
  #sectionRow = new Int32Array(0);
  #sectionStart = new Int32Array(0);
  #columns = 1;
  #tile = 0;
  #height = 0;
  #frame = 0;
  #lastTop = 0;
  #lastTime = 0;
  #fast = false;
  #quietFrames = 0;
  #settling = false;

  constructor(options) {
    this.#options = { minTile: 148, gap: 4, header: 52, padding: 24, ...options };
    this.canvas = h('div', { class: 'grid-canvas' });
    this.scroller = h('div', { class: 'grid-scroller', tabindex: '-1', role: 'region', 'aria-label': options.label },
      this.canvas);
    // The month of the topmost row, kept in view while its own title has scrolled away.
    this.current = h('div', { class: 'grid-current', 'aria-hidden': 'true', hidden: true });
    this.element = h('div', { class: 'grid' }, this.scroller, this.current);
    this.scroller.addEventListener('scroll', () => this.#onScroll(), { passive: true });
    this.canvas.addEventListener('click', (event) => this.#onClick(event));
    this.canvas.addEventListener('keydown', (event) => this.#onKey(event));
    this.canvas.addEventListener('focusin', (event) => {
      const tile = event.target.closest?.('.tile');
      if (tile) this.#setActive(Number(tile.dataset.index));
    });
    new ResizeObserver(() => this.#layoutAndRender()).observe(this.scroller);
  }

  setItems(items, { keepScroll = false } = {}) {
    this.items = items;
    this.sections = extendSections([], items);
    for (const node of this.#tiles.values()) this.#release(node);
    this.#tiles.clear();
    if (!keepScroll) {
      this.scroller.scrollTop = 0;
      this.active = 0;
    }
    this.active = Math.min(this.active, Math.max(0, items.length - 1));
    this.#layoutAndRender();
  }

  // Items added at the end (the next page of a listing): the tiles already shown stay as they are.
  appendItems(items) {
    const from = this.items.length;
    this.items = items;
    extendSections(this.sections, items, from);
    this.#layoutAndRender();
  }

  focusIndex(index) {
    if (!this.items.length) return;
    const target = Math.max(0, Math.min(this.items.length - 1, index));
    this.#setActive(target);
    this.scrollToIndex(target);
    this.#render();
    this.#tiles.get(target)?.focus({ preventScroll: true });
  }

  scrollToIndex(index) {
    if (!this.#rowCount) return;
    const row = this.#rowOf(index);
    const top = this.#rowTop[row];
    const viewTop = this.scroller.scrollTop;
    const viewHeight = this.scroller.clientHeight;
    const firstInSection = this.#rowKind[row - 1] === HEADER;
    if (top < viewTop + (firstInSection ? this.#options.header : 0)) {
      this.scroller.scrollTop = top - (firstInSection ? this.#options.header : this.#options.gap * 2);
    } else if (top + this.#tile > viewTop + viewHeight) {
      this.scroller.scrollTop = top + this.#tile - viewHeight + this.#options.gap * 2;
    }
  }

  #layoutAndRender() {
    this.#layout();
    this.#render();
  }

  #layout() {
    const { minTile, gap, header, padding } = this.#options;
    const width = Math.max(0, this.scroller.clientWidth - padding * 2);
    // Smaller tiles in a narrow window, so that it still shows a gallery rather than a column.
    const smallest = width < 600 ? Math.round(minTile * 0.7) : minTile;
    const columns = Math.max(2, Math.floor((width + gap) / (smallest + gap)));
    const tile = Math.max(40, Math.floor((width - gap * (columns - 1)) / columns));
    this.#columns = columns;
    this.#tile = tile;

    let rows = 0;
    for (const section of this.sections) rows += 1 + Math.ceil(section.count / columns);
    if (this.#rowTop.length < rows) {
      const capacity = Math.max(rows, Math.ceil(this.#rowTop.length * 1.5));
      this.#rowTop = new Float64Array(capacity);
      this.#rowKind = new Uint8Array(capacity);
      this.#rowFirst = new Int32Array(capacity);
      this.#rowLength = new Int32Array(capacity);
    }
    this.#sectionRow = new Int32Array(this.sections.length);
    this.#sectionStart = new Int32Array(this.sections.length);

    let y = 8;
    let row = 0;
    this.sections.forEach((section, s) => {
      this.#sectionRow[s] = row;
      this.#sectionStart[s] = section.start;
      this.#rowTop[row] = y;
      this.#rowKind[row] = HEADER;
      this.#rowFirst[row] = s;
      this.#rowLength[row] = 0;
      row += 1;
      y += header;
      for (let offset = 0; offset < section.count; offset += columns) {
        this.#rowTop[row] = y;
        this.#rowKind[row] = TILES;
        this.#rowFirst[row] = section.start + offset;
        this.#rowLength[row] = Math.min(columns, section.count - offset);
        row += 1;
        y += tile + gap;
      }
      y += gap * 3;
    });
    this.#rowCount = row;
    this.#height = y + padding;
    this.canvas.style.height = `${this.#height}px`;
    this.canvas.style.setProperty('--tile', `${tile}px`);
  }

  #rowOf(index) {
    const s = lastAtOrBefore(this.#sectionStart, this.sections.length, index);
    return this.#sectionRow[s] + 1 + Math.floor((index - this.#sectionStart[s]) / this.#columns);
  }

  #onScroll() {
    const now = performance.now();
    const top = this.scroller.scrollTop;
    const distance = Math.abs(top - this.#lastTop);
    const speed = distance / Math.max(1, now - this.#lastTime);
    this.#lastTop = top;
    this.#lastTime = now;
    // A jump of several screens at once (the scroll bar dragged, End pressed) counts as fast too.
    this.#fast = speed > FAST_PX_PER_MS || distance > this.scroller.clientHeight * 2;
    this.#quietFrames = 0;
    if (!this.#settling) {
      this.#settling = true;
      requestAnimationFrame(() => this.#settleTick());
    }
    if (!this.#frame) {
      this.#frame = requestAnimationFrame(() => {
        this.#frame = 0;
        this.#render();
      });
    }
  }

  #settleTick() {
    this.#quietFrames += 1;
    if (this.#quietFrames < SETTLE_FRAMES) {
      requestAnimationFrame(() => this.#settleTick());
      return;
    }
    this.#settling = false;
    this.#fast = false;
    this.#loadPictures();
  }

  #render() {
    const count = this.#rowCount;
    const { gap, padding } = this.#options;
    const viewTop = this.scroller.scrollTop;
    const viewHeight = this.scroller.clientHeight || window.innerHeight;
    const top = viewTop - viewHeight / 2;
    const bottom = viewTop + viewHeight * 1.5;

    const wantedTiles = new Map();
    const wantedHeaders = new Map();
    let firstVisible = -1;
    let lastIndex = -1;
    for (let row = count ? lastAtOrBefore(this.#rowTop, count, Math.max(0, top)) : 0; row < count; row += 1) {
      const y = this.#rowTop[row];
      if (y > bottom) break;
      if (this.#rowKind[row] === HEADER) {
        wantedHeaders.set(this.#rowFirst[row], y);
        continue;
      }
      const first = this.#rowFirst[row];
      for (let column = 0; column < this.#rowLength[row]; column += 1) {
        wantedTiles.set(first + column, [padding + column * (this.#tile + gap), y]);
      }
      if (firstVisible < 0 && y + this.#tile > viewTop) firstVisible = first;
      lastIndex = first + this.#rowLength[row] - 1;
    }

    for (const [index, node] of this.#tiles) {
      if (!wantedTiles.has(index)) {
        this.#release(node);
        this.#tiles.delete(index);
      }
    }
    for (const [s, node] of this.#headers) {
      if (!wantedHeaders.has(s)) {
        node.remove();
        this.#headerPool.push(node);
        this.#headers.delete(s);
      }
    }
    for (const [s, y] of wantedHeaders) {
      let node = this.#headers.get(s);
      if (!node) {
        node = this.#headerPool.pop() ?? makeHeader();
        this.canvas.append(node);
        this.#headers.set(s, node);
      }
      // A header that stays in place may now stand for another month (a filter, a fresh listing) or
      // for more items (a further page of the same month), so its words follow the section each time.
      const section = this.sections[s];
      setText(node.firstChild, sectionTitle(section.key));
      setText(node.lastChild, formatCount(section.count));
      node.style.transform = `translate(${padding}px, ${y}px)`;
    }
    const focusInside = this.canvas.contains(document.activeElement);
    if (!focusInside && firstVisible >= 0 && !wantedTiles.has(this.active)) this.active = firstVisible;
    for (const [index, [x, y]] of wantedTiles) {
      let node = this.#tiles.get(index);
      if (!node) {
        node = this.#tilePool.pop() ?? makeTile();
        this.#assign(node, index);
        this.canvas.append(node);
        this.#tiles.set(index, node);
      }
      node.tabIndex = index === this.active ? 0 : -1;
      node.style.transform = `translate(${x}px, ${y}px)`;
    }
    this.#showCurrentSection(viewTop);
    if (!this.#fast) this.#loadPictures();
    if (lastIndex >= 0 && this.#height - (viewTop + viewHeight) < viewHeight * 2) {
      this.#options.onNearEnd?.();
    }
  }

  #showCurrentSection(viewTop) {
    const count = this.sections.length;
    let s = -1;
    for (let low = 0, high = count - 1; low <= high;) {
      const middle = (low + high) >> 1;
      if (this.#rowTop[this.#sectionRow[middle]] <= viewTop) {
        s = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    const headerGone = s >= 0 && this.#rowTop[this.#sectionRow[s]] + this.#options.header / 2 < viewTop;
    this.current.hidden = !headerGone;
    if (headerGone) setText(this.current, sectionTitle(this.sections[s].key));
  }

  #assign(node, index) {
    node.dataset.index = String(index);
    node.classList.remove('loaded', 'broken');
    const img = node.firstChild;
    img.removeAttribute('src');
    node.dataset.src = this.#options.pictureUrl(this.items[index]);
    this.#describe(node, index);
  }

  #describe(node, index) {
    const item = this.items[index];
    node.setAttribute('aria-label', this.#options.describe(item, index));
    this.#options.decorate?.(node.lastChild, item, node);
  }

  #loadPictures() {
    for (const node of this.#tiles.values()) {
      const img = node.firstChild;
      if (node.dataset.src && img.getAttribute('src') !== node.dataset.src) img.src = node.dataset.src;
    }
  }

  #release(node) {
    // Keep the keyboard in the grid when the focused tile scrolls away.
    if (node === document.activeElement) this.scroller.focus({ preventScroll: true });
    node.firstChild.removeAttribute('src');
    delete node.dataset.src;
    node.remove();
    this.#tilePool.push(node);
  }

  #setActive(index) {
    if (index === this.active) return;
    this.#tiles.get(this.active)?.setAttribute('tabindex', '-1');
    this.active = index;
    this.#tiles.get(index)?.setAttribute('tabindex', '0');
  }

  #onClick(event) {
    const tile = event.target.closest('.tile');
    if (tile) this.#options.onOpen(Number(tile.dataset.index), tile);
  }

  #neighbourRow(row, step) {
    for (let r = row + step; r >= 0 && r < this.#rowCount; r += step) {
      if (this.#rowKind[r] === TILES) return r;
    }
    return -1;
  }

  #rowAt(y, step) {
    let row = lastAtOrBefore(this.#rowTop, this.#rowCount, y);
    if (this.#rowKind[row] !== TILES) row = this.#neighbourRow(row, step < 0 ? -1 : 1);
    return row;
  }

  #target(key, index) {
    const row = this.#rowOf(index);
    const column = index - this.#rowFirst[row];
    const inRow = (r) => (r < 0 ? index : this.#rowFirst[r] + Math.min(column, this.#rowLength[r] - 1));
    const page = Math.max(this.#tile, this.scroller.clientHeight - this.#tile);
    switch (key) {
      case 'ArrowRight': return index + 1;
      case 'ArrowLeft': return index - 1;
      case 'ArrowDown': return inRow(this.#neighbourRow(row, 1));
      case 'ArrowUp': return inRow(this.#neighbourRow(row, -1));
      case 'PageDown': return inRow(this.#rowAt(this.#rowTop[row] + page, 1));
      case 'PageUp': return inRow(this.#rowAt(Math.max(0, this.#rowTop[row] - page), -1));
      case 'Home': return 0;
      case 'End': return this.items.length - 1;
      default: return null;
    }
  }

  #onKey(event) {
    const tile = event.target.closest?.('.tile');
    if (!tile || event.altKey || event.ctrlKey || event.metaKey) return;
    const index = Number(tile.dataset.index);
    const target = this.#target(event.key, index);
    if (target === null) return;
    event.preventDefault();
    this.focusIndex(target);
  }
}
