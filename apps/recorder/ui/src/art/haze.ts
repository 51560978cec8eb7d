// The seeded picture that stands in for a missing artwork still. It depends on the artwork's id
// alone: the same artwork always gets the same picture and the same pair of hues (the chooser window
// uses the hues for its glow).

export type HazeTheme = 'dark' | 'light';

const HUE_PAIRS: readonly (readonly [number, number])[] = [
  [188, 226],
  [292, 330],
  [352, 26],
  [236, 276],
  [150, 188],
  [336, 8],
  [208, 248],
  [24, 52],
];

/** 32-bit FNV-1a over the text's UTF-16 code units. */
function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h >>> 0;
}

export function hazeHues(id: string): readonly [number, number] {
  return HUE_PAIRS[fnv1a(id) % HUE_PAIRS.length]!;
}

/** The first half of the cyrb53 string hash with seed 0. */
export function seedHash(text: string): number {
  let p = 3735928559;
  let q = 1103547991;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    p = Math.imul(p ^ c, 2654435761);
    q = Math.imul(q ^ c, 1597334677);
  }
  p = Math.imul(p ^ (p >>> 16), 2246822507) ^ Math.imul(q ^ (q >>> 13), 3266489909);
  return p >>> 0;
}

export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 1831565813) | 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export type Noise = (x: number, y: number) => number;

/** Smooth value noise over a 256 × 256 lattice filled from the generator. */
export function valueNoise(rng: () => number): Noise {
  const table = new Float64Array(65536);
  for (let i = 0; i < table.length; i++) table[i] = rng() * 2 - 1;
  const at = (i: number, j: number) => table[((j & 255) << 8) + (i & 255)]!;
  return (x, y) => {
    const i = Math.floor(x);
    const j = Math.floor(y);
    const fx = x - i;
    const fy = y - j;
    const sx = fx * fx * (3 - 2 * fx);
    const sy = fy * fy * (3 - 2 * fy);
    const a = at(i, j);
    const b = at(i + 1, j);
    const c = at(i, j + 1);
    const d = at(i + 1, j + 1);
    return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
  };
}

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : v);

export function hazeField(rng: () => number, noise: Noise, aspect: number): Noise {
  const r = rng() * 100;
  const cx = aspect * (0.3 + rng() * 0.4);
  const cy = 0.3 + rng() * 0.4;
  return (x, y) => {
    const o = clamp01(
      (0.65 * noise(1.5 * x + r, 1.5 * y + r) + 0.3 * noise(3.1 * x, 3.1 * y + r) - 0.5 * Math.hypot(x - cx, y - cy) + 0.7) /
        1.1,
    );
    const s = 0.045 * Math.sin(o * 2 * Math.PI * 5);
    return clamp01(0.9 * o + s);
  };
}

/** CSS Color 4 HSL to RGB (0..255), unrounded. */
export function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const sat = s / 100;
  const light = l / 100;
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    const a = sat * Math.min(light, 1 - light);
    return (light - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))) * 255;
  };
  return [f(0), f(8), f(4)];
}

export function hazePalette(seed: string, theme: HazeTheme): [number, number, number][] {
  const [a, b] = hazeHues(seed);
  const stops: [number, number, number][] =
    theme === 'dark'
      ? [
          [a, 45, 8],
          [a, 58, 26],
          [b, 68, 52],
          [b, 80, 74],
        ]
      : [
          [a, 42, 74],
          [a, 60, 85],
          [b, 70, 90],
          [b, 80, 97],
        ];
  return stops.map(([h, s, l]) => hslToRgb(h, s, l));
}

/** The haze's colour grid (RGBA, w × h) for a canvas of W × H pixels, and the generator after it. */
export function hazeGrid(seed: string, W: number, H: number, theme: HazeTheme = 'dark') {
  const rng = mulberry32(seedHash(`haze:${seed}`));
  const noise = valueNoise(rng);
  const aspect = W / H;
  const field = hazeField(rng, noise, aspect);
  const palette = hazePalette(seed, theme);
  const w = Math.max(24, Math.ceil(W / 4));
  const h = Math.max(24, Math.ceil(H / 4));
  const values = new Float64Array(w * h);
  let lowest = 1;
  let highest = 0;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const v = clamp01(field(((x + 0.5) / w) * aspect, (y + 0.5) / h));
      values[y * w + x] = v;
      if (v < lowest) lowest = v;
      if (v > highest) highest = v;
    }
  }
  const range = Math.max(0.2, highest - lowest);
  const pixels = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < values.length; i++) {
    const t = (0.04 + 0.92 * clamp01((values[i]! - lowest) / range)) * 3;
    const k = Math.min(2, Math.floor(t));
    const f = t - k;
    const from = palette[k]!;
    const to = palette[k + 1]!;
    pixels[i * 4] = from[0] + (to[0] - from[0]) * f;
    pixels[i * 4 + 1] = from[1] + (to[1] - from[1]) * f;
    pixels[i * 4 + 2] = from[2] + (to[2] - from[2]) * f;
    pixels[i * 4 + 3] = 255;
  }
  return { w, h, pixels, rng };
}

/** Paints the haze of `seed` onto the canvas at its current size; a canvas without size is left alone. */
export function paintHaze(canvas: HTMLCanvasElement, seed: string, theme: HazeTheme = 'dark'): void {
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  const W = Math.round(canvas.clientWidth * ratio);
  const H = Math.round(canvas.clientHeight * ratio);
  if (W === 0 || H === 0) return;
  canvas.width = W;
  canvas.height = H;
  const context = canvas.getContext('2d');
  if (!context) return;
  const { w, h, pixels, rng } = hazeGrid(seed, W, H, theme);
  const grid = document.createElement('canvas');
  grid.width = w;
  grid.height = h;
  grid.getContext('2d')?.putImageData(new ImageData(pixels, w, h), 0, 0);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(grid, 0, 0, W, H);
  const image = context.getImageData(0, 0, W, H);
  const data = image.data;
  const grain = theme === 'dark' ? 5 : 4;
  for (let i = 0; i < data.length; i += 4) {
    const g = (rng() - 0.5) * grain;
    data[i] = data[i]! + g;
    data[i + 1] = data[i + 1]! + g;
    data[i + 2] = data[i + 2]! + g;
  }
  context.putImageData(image, 0, 0);
}
