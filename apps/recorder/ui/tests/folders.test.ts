// The page's folders form a one-way graph: no value import runs in a circle between two folders
// (type-only imports aside, since they leave nothing in the built page). A file at the top of src/ is
// a node of its own.

import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..', 'src');
const IMPORT = /^import\s+(type\s+)?([\s\S]*?)\s+from\s+'(\.[^']+)'/gm;

/** The node of a path relative to src/: its first folder, or the file's own name at the top. */
const nodeOf = (path: string) => path.split('/')[0]!.replace(/\.tsx?$/, '');

/** The value imports between nodes, as "from -> to" with the importing files. */
export function folderEdges(files: ReadonlyMap<string, string>): Map<string, string[]> {
  const edges = new Map<string, string[]>();
  for (const [path, text] of files) {
    for (const [, typeOnly, names, spec] of text.matchAll(IMPORT)) {
      if (typeOnly) continue;
      const braced = /^\{([\s\S]*)\}$/.exec(names!.trim());
      const specifiers = braced ? braced[1]!.split(',').map((s) => s.trim()).filter(Boolean) : [];
      if (braced && specifiers.every((s) => s.startsWith('type '))) continue;
      const from = nodeOf(path);
      const to = nodeOf(posix.normalize(posix.join(posix.dirname(path), spec!)));
      if (from === to) continue;
      const key = `${from} -> ${to}`;
      edges.set(key, [...(edges.get(key) ?? []), path]);
    }
  }
  return edges;
}

/** The edges whose target reaches back to their source. */
export function cycleEdges(edges: ReadonlyMap<string, string[]>): string[] {
  const next = new Map<string, Set<string>>();
  for (const key of edges.keys()) {
    const [from, to] = key.split(' -> ') as [string, string];
    next.set(from, (next.get(from) ?? new Set()).add(to));
  }
  const reaches = (start: string, goal: string) => {
    const seen = new Set([start]);
    const queue = [start];
    while (queue.length > 0) {
      for (const n of next.get(queue.pop()!) ?? []) {
        if (n === goal) return true;
        if (seen.has(n)) continue;
        seen.add(n);
        queue.push(n);
      }
    }
    return false;
  };
  return [...edges.keys()].filter((key) => {
    const [from, to] = key.split(' -> ') as [string, string];
    return reaches(to, from);
  });
}

function sources(dir: string, prefix = ''): Map<string, string> {
  const files = new Map<string, string>();
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = prefix + entry.name;
    if (entry.isDirectory()) for (const [p, t] of sources(join(dir, entry.name), `${path}/`)) files.set(p, t);
    else if (/\.tsx?$/.test(entry.name)) files.set(path, readFileSync(join(dir, entry.name), 'utf8'));
  }
  return files;
}

describe('the folder graph', () => {
  it('finds a value cycle between folders, and leaves type-only imports and folder indexes aside', () => {
    const files = new Map([
      ['panel/hub.ts', "import { helper } from '../shell/help';\nimport type { A } from '../art';"],
      ['shell/help.ts', "import { gauge } from '../panel/hub';\nimport { type B, type C } from '../art/x';"],
      ['art/index.ts', "import { start } from '../main';"],
      ['main.tsx', "import type { Hub } from './panel/hub';"],
    ]);
    const edges = folderEdges(files);
    expect([...edges.keys()].sort()).toEqual(['art -> main', 'panel -> shell', 'shell -> panel']);
    expect(cycleEdges(edges).sort()).toEqual(['panel -> shell', 'shell -> panel']);
  });

  it('runs one way through the page', () => {
    const edges = folderEdges(sources(SRC));
    expect(edges.size).toBeGreaterThan(0);
    expect(cycleEdges(edges).map((key) => `${key} (${edges.get(key)!.join(', ')})`)).toEqual([]);
  });
});
