// The typed wrappers, page code's one way to run a command: `executable.list_windows()`,
// `executable.start_recording(args)`, each typed by its contract in ./commands.ts. A command whose
// arguments follow a rule of its own has a named wrapper below instead, so no caller can skip it.

import { commands, type Command, type Commands } from './commands';
import type { StoppedTake } from './types';
import { invoke, type ArgsOf } from './transport';

/** The commands that only their named wrappers send. */
const withRules = ['stop_recording', 'reveal_recording'] as const satisfies readonly Command[];
type WithRules = (typeof withRules)[number];

type Wrappers = {
  readonly [K in Exclude<Command, WithRules>]: (...args: ArgsOf<K>) => Promise<Commands[K]['result']>;
};

function wrap<K extends Command>(cmd: K) {
  return (...args: ArgsOf<K>) => invoke(cmd, ...args);
}

const plain = (Object.keys(commands) as Command[]).filter((cmd) => !(withRules as readonly Command[]).includes(cmd));

export const executable = Object.freeze(Object.fromEntries(plain.map((cmd) => [cmd, wrap(cmd)]))) as Wrappers;

/**
 * Stops the running recording after `seconds`: whole seconds, halves up, never negative (the
 * executable takes an unsigned integer). Answers the take's path, and what went wrong beside the
 * kept take.
 */
export function stopRecording(seconds: number): Promise<StoppedTake> {
  return invoke('stop_recording', { seconds: Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0 });
}

/** Shows a recording in the file manager; an empty path is never sent. */
export async function revealRecording(path: string): Promise<void> {
  if (path === '') return;
  await invoke('reveal_recording', { path });
}

/** Brings the main panel's window forward; a failure changes nothing. */
export function bringPanelForward(): Promise<void> {
  return executable.open_window().then(
    () => {},
    () => {},
  );
}
