// The page's preferences in the web view's local storage. JSON values go through one reader (a
// missing, unreadable or unparsable value gives the caller's default, or says which it was) and one
// writer; plain-text values are read and written directly. Nothing here ever clears storage; a value
// its reader cannot use can be kept aside.

import { normalizeQuality, type QualityId } from './format';

export const QUALITY_KEY = 'tavrin-recorder-quality';
export const MINIMIZE_KEY = 'tavrin-recorder-minimize-on-record';
export const WINDOWS_KEY = 'tavrin-recorder-windows';

function store(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null; // storage can refuse access outright
  }
}

export function readText(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a plain-text value; returns false when storage refused it. */
export function writeText(key: string, value: string): boolean {
  try {
    const s = store();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** A stored JSON value as read: missing, its value, or a text that is not JSON. */
export type StoredJson = { kind: 'missing' } | { kind: 'value'; value: unknown; text: string } | { kind: 'unreadable'; text: string };

export function readStored(key: string): StoredJson {
  const text = readText(key);
  if (text === null) return { kind: 'missing' };
  try {
    return { kind: 'value', value: JSON.parse(text) as unknown, text };
  } catch {
    return { kind: 'unreadable', text };
  }
}

export function readJson<T>(key: string, fallback: T): T {
  const stored = readStored(key);
  return stored.kind === 'value' ? (stored.value as T) : fallback;
}

/**
 * Keeps a stored text that its reader could not use (whole or in part) under "<key>.unreadable", or
 * the first free "<key>.unreadable.<n>", where no later write of `key` reaches it. A text already
 * kept there is not kept twice. Returns false when storage refused it.
 */
export function keepAside(key: string, text: string): boolean {
  for (let n = 0; n < 100; n += 1) {
    const aside = n === 0 ? `${key}.unreadable` : `${key}.unreadable.${n}`;
    const there = readText(aside);
    if (there === text) return true;
    if (there === null) return writeText(aside, text);
  }
  return false;
}

export function writeJson(key: string, value: unknown): boolean {
  return writeText(key, JSON.stringify(value));
}

export function readQuality(): QualityId {
  return normalizeQuality(readText(QUALITY_KEY));
}

export function writeQuality(quality: QualityId): void {
  writeText(QUALITY_KEY, quality);
}

/** Only "off" turns it off; a missing or any other value means on. */
export function readMinimizeOnRecord(): boolean {
  return readText(MINIMIZE_KEY) !== 'off';
}

export function writeMinimizeOnRecord(on: boolean): void {
  writeText(MINIMIZE_KEY, on ? 'on' : 'off');
}

export interface RememberedWindow {
  app: string;
  title: string;
}

export type WindowMemory = Record<string, RememberedWindow>;

/** The remembered windows by artwork id; anything but a JSON object reads as none. */
export function readWindowMemory(): WindowMemory {
  const value = readJson<unknown>(WINDOWS_KEY, {});
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as WindowMemory) : {};
}

export function writeWindowMemory(memory: WindowMemory): void {
  writeJson(WINDOWS_KEY, memory);
}
