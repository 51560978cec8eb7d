// Screenshots of the page's screens: where they are written (test output under the build folder,
// one folder per engine), a small PNG reader, and the comparison of two pictures of one screen.

import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..');

/** The window's default size and its minimum. */
export const SIZES = [
  { width: 1040, height: 680 },
  { width: 860, height: 560 },
] as const;

/** The chooser window's own default size and minimum. */
export const CHOOSER_SIZES = [
  { width: 860, height: 640 },
  { width: 720, height: 480 },
] as const;

export type Engine = 'webkit' | 'chromium';

/** build/screenshots/<engine> ($TAVRIN_BUILD_DIR in place of build/ when set). */
export function shotDir(engine: Engine): string {
  return join(process.env.TAVRIN_BUILD_DIR ?? join(top, 'build'), 'screenshots', engine);
}

/** Writes `png` as <screen>-<w>x<h>.png of the engine's folder and gives back its path. */
export function saveShot(engine: Engine, screen: string, size: { width: number; height: number }, png: Buffer): string {
  const dir = shotDir(engine);
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${screen}-${size.width}x${size.height}.png`);
  writeFileSync(path, png);
  return path;
}

export interface Picture {
  width: number;
  height: number;
  /** Four bytes a pixel: red, green, blue, alpha. */
  rgba: Uint8Array;
}

const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 4: 2, 6: 4 };

/** Reads an 8-bit, non-interlaced PNG (grey, grey and alpha, RGB or RGBA): what browsers write. */
export function readPng(png: Buffer): Picture {
  if (png.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data: Buffer[] = [];
  while (pos < png.length) {
    const length = png.readUInt32BE(pos);
    const type = png.toString('latin1', pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = [body[8], body[9], body[10], body[11], body[12]];
      channels = CHANNELS[colour ?? -1] ?? 0;
      if (depth !== 8 || channels === 0 || interlace !== 0) {
        throw new Error(`unsupported PNG: depth ${depth}, colour type ${colour}, interlace ${interlace}`);
      }
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    pos += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[x - channels]! : 0;
      const b = up[x]!;
      const c = x >= channels ? up[x - channels]! : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`bad PNG filter ${filter}`);
      out[x] = (src[x]! + predicted) & 0xff;
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const p = rows.subarray(i * channels, (i + 1) * channels);
    const grey = channels <= 2;
    rgba[i * 4] = p[0]!;
    rgba[i * 4 + 1] = grey ? p[0]! : p[1]!;
    rgba[i * 4 + 2] = grey ? p[0]! : p[2]!;
    rgba[i * 4 + 3] = channels === 2 ? p[1]! : channels === 4 ? p[3]! : 255;
  }
  return { width, height, rgba };
}

export interface Difference {
  /** Mean absolute difference of the red, green and blue channels, 0 to 255. */
  mean: number;
  /** Share of pixels where some channel differs by more than `tolerance`. */
  differing: number;
}

/**
 * Compares two pictures of one screen over the area they share, anchored at the top left (the two
 * engines may give a viewport a pixel more or less).
 */
export function difference(a: Picture, b: Picture, tolerance = 48): Difference {
  const width = Math.min(a.width, b.width);
  const height = Math.min(a.height, b.height);
  let sum = 0;
  let differing = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * a.width + x) * 4;
      const j = (y * b.width + x) * 4;
      let worst = 0;
      for (let c = 0; c < 3; c++) {
        const d = Math.abs(a.rgba[i + c]! - b.rgba[j + c]!);
        sum += d;
        if (d > worst) worst = d;
      }
      if (worst > tolerance) differing++;
    }
  }
  const pixels = width * height;
  return { mean: sum / (pixels * 3), differing: differing / pixels };
}
