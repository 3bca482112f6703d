// Small generated pictures for the fake photo:// addresses: a soft two-colour landscape whose colours
// follow the picture's name, so that neighbouring tiles differ and a screenshot reads like a gallery.

import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

function hsl(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function seedOf(text) {
  let hash = 2166136261;
  for (const char of text) hash = Math.imul(hash ^ char.charCodeAt(0), 16777619);
  return hash >>> 0;
}

export function picture(name, width, height) {
  const seed = seedOf(name);
  const hue = seed % 360;
  const sky = [hsl(hue, 0.55, 0.72), hsl((hue + 40) % 360, 0.6, 0.55)];
  const land = hsl((hue + 180) % 360, 0.35, 0.32 + ((seed >> 9) % 20) / 100);
  const horizon = 0.55 + ((seed >> 4) % 20) / 100;
  const sunX = 0.2 + ((seed >> 12) % 60) / 100;
  const sunY = 0.25 + ((seed >> 18) % 20) / 100;
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const row = Buffer.alloc(1 + width * 3);
    const v = y / height;
    for (let x = 0; x < width; x += 1) {
      const u = x / width;
      const hill = horizon + 0.06 * Math.sin(u * 6 + (seed % 7));
      let rgb;
      if (v > hill) {
        const shade = 1 - (v - hill) * 0.6;
        rgb = land.map((c) => c * shade);
      } else {
        const t = v / hill;
        rgb = sky[0].map((c, i) => c * (1 - t) + sky[1][i] * t);
        const d = Math.hypot((u - sunX) * (width / height), v - sunY);
        const glow = Math.max(0, 1 - d / 0.12);
        rgb = rgb.map((c) => c + (255 - c) * glow);
      }
      row[1 + x * 3] = rgb[0];
      row[2 + x * 3] = rgb[1];
      row[3 + x * 3] = rgb[2];
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
