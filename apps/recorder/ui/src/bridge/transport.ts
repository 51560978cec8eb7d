// The command transport: sends a command through the native bridge, or answers it from its contract
// in an ordinary browser. It knows no command of its own: everything about one is in ./commands.ts.

import { nativeBridge } from './native';
import { commands, type Command, type Commands } from './commands';

/** The rejection of every command that needs the executable, in an ordinary browser. */
export const NO_BRIDGE = 'Open Tavrin from the menu bar or tray.';

/** The failures the page tells apart; every other failure is known by its text alone. */
export type FailureKind = 'window_gone' | 'not_sealed' | 'empty_take';
const FAILURE_KINDS: readonly string[] = ['window_gone', 'not_sealed', 'empty_take'] satisfies FailureKind[];

/**
 * A command's failure: `message` is the text to show, exactly as the executable gave it, and `kind`
 * says which failure it is where the executable named one.
 */
export class CommandError extends Error {
  readonly kind: string | null;

  constructor(message: string, kind: string | null = null) {
    super(message);
    this.kind = kind;
  }
}

function textOf(reason: object): string | null {
  for (const key of ['message', 'error'] as const) {
    const value = (reason as Record<string, unknown>)[key];
    if (typeof value === 'string') return value;
  }
  return null;
}

/**
 * Turns any rejection into an Error whose message is the text to show (possibly empty), keeping the
 * failure's kind: a text alone, an Error, or an object with its text (`message` or `error`) and a
 * `kind` beside it.
 */
export function asError(reason: unknown): Error {
  if (typeof reason === 'string') return new CommandError(reason);
  if (!reason || typeof reason !== 'object') return new CommandError('');
  const kind = (reason as { kind?: unknown }).kind;
  if (typeof kind !== 'string') {
    if (reason instanceof Error) return reason;
    return new CommandError(textOf(reason) ?? '');
  }
  return new CommandError(textOf(reason) ?? '', kind);
}

/** The kind of a command's failure, when it is one the page tells apart. */
export function failureKind(reason: unknown): FailureKind | null {
  const kind = reason instanceof CommandError ? reason.kind : null;
  return kind !== null && FAILURE_KINDS.includes(kind) ? (kind as FailureKind) : null;
}

export type ArgsOf<K extends Command> = Commands[K]['args'] extends undefined
  ? []
  : undefined extends Commands[K]['args']
    ? [args?: Commands[K]['args']]
    : [args: Commands[K]['args']];

function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

/**
 * Invokes a command of the executable. Rejects with an Error carrying the executable's text (and
 * the failure's kind, see `failureKind`), or NO_BRIDGE in an ordinary browser for the commands that
 * need the executable. Page code calls the typed wrappers of ./calls.ts instead.
 */
export async function invoke<K extends Command>(cmd: K, ...rest: ArgsOf<K>): Promise<Commands[K]['result']> {
  const args = rest[0] as Record<string, unknown> | undefined;
  const bridge = nativeBridge();
  if (!bridge) {
    const withoutBridge = commands[cmd].withoutBridge;
    if (withoutBridge === null) throw new CommandError(NO_BRIDGE);
    return withoutBridge() as Commands[K]['result'];
  }
  try {
    const value = await (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, withoutUndefined(args)));
    return value as Commands[K]['result'];
  } catch (reason) {
    throw asError(reason);
  }
}
