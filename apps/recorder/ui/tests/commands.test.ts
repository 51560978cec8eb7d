// The page's command table against the executable's own: the registry's table as the build writes
// it (every registered command with its mode). tools/test names the file; a run of the page's tests
// alone reads it from the repository's build folder when a build has written it there.

import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { commands, type Command, type Mode } from '../src/bridge/commands';

const named = process.env.TAVRIN_COMMAND_TABLE;
const tablePath = named || join(__dirname, '../../../../build/command-table.json');

/** What the application calls of its own accord, or what no page of this build calls. */
const NOT_CALLED_BY_THE_PAGE: Record<string, Mode> = {
  open_chooser: 'task',
  open_take: 'sync',
  prepare_timelapse: 'blocking',
  upload_process: 'blocking',
};

describe.skipIf(!named && !existsSync(tablePath))('the command table', () => {
  let table: Map<string, Mode> | null = null;
  const registered = () =>
    (table ??= new Map(
      (JSON.parse(readFileSync(tablePath, 'utf8')) as { name: string; mode: Mode }[]).map((entry) => [
        entry.name,
        entry.mode,
      ]),
    ));

  it.each(Object.keys(commands) as Command[])('%s is registered in its contract’s mode', (name) => {
    expect(registered().get(name)).toBe(commands[name].mode);
  });

  it('registers nothing else but what the page does not call', () => {
    const others = Object.fromEntries([...registered()].filter(([name]) => !(name in commands)));
    expect(others).toEqual(NOT_CALLED_BY_THE_PAGE);
  });
});
