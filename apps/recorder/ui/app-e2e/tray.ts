// The status item's menu, read and clicked over the application's session bus as a panel does
// (com.canonical.dbusmenu), with gdbus.

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { poll } from './webdriver';

const run = promisify(execFile);
const BUS_NAME = 'art.tavrin.recorder';

export interface TrayEntry {
  id: number;
  label: string;
  enabled: boolean;
  separator: boolean;
  /** Nesting depth: 0 for the top level. */
  depth: number;
}

async function gdbus(env: NodeJS.ProcessEnv, args: string[]): Promise<string> {
  const { stdout } = await run('gdbus', [...args.slice(0, 1), '--address', env.DBUS_SESSION_BUS_ADDRESS!, ...args.slice(1)], {
    env,
    timeout: 10_000,
  });
  return stdout;
}

/** The object path of the status item's exported menu (waits until it is exported). */
export async function trayMenuPath(env: NodeJS.ProcessEnv): Promise<string> {
  return poll('the status item menu on the bus', 15_000, async () => {
    const tree = await gdbus(env, ['introspect', '--dest', BUS_NAME, '--object-path', '/', '--recurse', '--only-properties']);
    let path: string | undefined;
    let found: string | undefined;
    for (const line of tree.split('\n')) {
      const node = /^\s*node (\/\S*) \{/.exec(line);
      if (node) path = node[1];
      if (/interface com\.canonical\.dbusmenu \{/.test(line) && path) found = path;
    }
    return found;
  });
}

/** Reads a GVariant text string starting at the quote at `i`; gives its value and the end. */
function readString(text: string, i: number): [string, number] {
  const quote = text[i]!;
  let out = '';
  for (let j = i + 1; j < text.length; j++) {
    const c = text[j]!;
    if (c === '\\') {
      const n = text[j + 1]!;
      if (n === 'u') {
        out += String.fromCharCode(parseInt(text.slice(j + 2, j + 6), 16));
        j += 5;
      } else {
        out += n === 'n' ? '\n' : n === 't' ? '\t' : n;
        j += 1;
      }
    } else if (c === quote) {
      return [out, j + 1];
    } else {
      out += c;
    }
  }
  throw new Error('unterminated string in the menu layout');
}

/** The menu's entries in order, from GetLayout's answer. */
export function parseLayout(text: string): TrayEntry[] {
  const out: TrayEntry[] = [];
  let depth = -1;
  let i = 0;
  let current: TrayEntry | undefined;
  let key: string | undefined;
  while (i < text.length) {
    const c = text[i]!;
    if (c === "'" || c === '"') {
      const [value, end] = readString(text, i);
      i = end;
      if (current && key === undefined && text.slice(i).trimStart().startsWith(':')) key = value;
      else if (current && key !== undefined) {
        if (key === 'label') current.label = value;
        if (key === 'type') current.separator = value === 'separator';
        key = undefined;
      }
      continue;
    }
    const item = /^\((\d+), \{/.exec(text.slice(i, i + 24));
    if (item) {
      depth += 1;
      current = { id: Number(item[1]), label: '', enabled: true, separator: false, depth: depth - 1 };
      out.push(current);
      i += item[0].length;
      continue;
    }
    if (current && key !== undefined && text.startsWith('<false>', i)) {
      if (key === 'enabled') current.enabled = false;
      key = undefined;
      i += 7;
      continue;
    }
    if (current && key !== undefined && text.startsWith('<true>', i)) {
      key = undefined;
      i += 6;
      continue;
    }
    if (text.startsWith('[])', i) || text.startsWith('])', i)) {
      depth -= 1;
      i += text.startsWith('[])', i) ? 3 : 2;
      continue;
    }
    if (c === '<' && key !== undefined && !text.startsWith("<'", i) && !text.startsWith('<"', i)) {
      // A value of another kind (numbers, arrays): not needed.
      key = undefined;
    }
    i += 1;
  }
  // The root item (id 0) is the menu itself.
  return out.filter((e) => e.id !== 0);
}

export async function trayMenu(env: NodeJS.ProcessEnv): Promise<TrayEntry[]> {
  const path = await trayMenuPath(env);
  const text = await gdbus(env, [
    'call', '--dest', BUS_NAME, '--object-path', path, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]',
  ]);
  return parseLayout(text);
}

/** Clicks the entry labelled `label` (waits for it to be there and enabled). */
export async function clickTray(env: NodeJS.ProcessEnv, label: string): Promise<void> {
  const path = await trayMenuPath(env);
  const entry = await poll(`the status menu entry "${label}"`, 15_000, async () =>
    (await trayMenu(env)).find((e) => e.label === label && e.enabled),
  );
  await gdbus(env, [
    'call', '--dest', BUS_NAME, '--object-path', path, '--method', 'com.canonical.dbusmenu.Event', '--',
    String(entry.id), 'clicked', '<int32 0>', '0',
  ]);
}
