// The page's command table: one contract per command the page invokes, with its argument object,
// its answer, where the executable runs it, and what it does in an ordinary browser (no
// executable). The transport (./transport.ts) and the typed wrappers (./calls.ts) read everything
// from here; the page's tests compare names and modes with the executable's registry, as its build
// writes it.

import type {
  CaptureWindow,
  ChooserSession,
  CurrentRecording,
  PreparedSegment,
  StartRecordingArgs,
  StoppedTake,
  TakeEntry,
  TrayModel,
  UpdateCheck,
} from './types';

/**
 * Where the executable runs a command: on its main thread (`sync`), as a task of its runtime
 * (`task`), or on its blocking pool (`blocking`: file, video and upload work).
 */
export type Mode = 'sync' | 'task' | 'blocking';

/**
 * What a command takes (`A`, `undefined` for none) and answers (`R`), where the executable runs it,
 * and its answer in an ordinary browser (`withoutBridge`), or null for a command that needs the
 * executable there and fails.
 */
export interface Contract<A, R> {
  readonly mode: Mode;
  readonly withoutBridge: (() => R) | null;
  /** Carry the types only; never set. */
  readonly argsType?: A;
  readonly resultType?: R;
}

function contract<A, R>(mode: Mode, withoutBridge: (() => R) | null): Contract<A, R> {
  return { mode, withoutBridge };
}

/** The `withoutBridge` of a command that fails in an ordinary browser. */
const needsExecutable = null;
const nothing = () => null;
const granted = () => true;

export const commands = {
  list_windows: contract<undefined, CaptureWindow[]>('blocking', needsExecutable),
  list_takes: contract<{ artworkId?: string } | undefined, TakeEntry[]>('blocking', () => []),
  recording_preview: contract<undefined, string | null>('sync', nothing),
  start_recording: contract<StartRecordingArgs, string>('sync', needsExecutable),
  current_recording: contract<undefined, CurrentRecording | null>('sync', nothing),
  set_recording_paused: contract<{ paused: boolean; pausedMs: number; pausedAt: number | null }, null>(
    'sync',
    needsExecutable,
  ),
  stop_recording: contract<{ seconds: number }, StoppedTake>('blocking', needsExecutable),
  discard_recording: contract<undefined, null>('sync', needsExecutable),
  remove_take: contract<{ path: string }, null>('sync', needsExecutable),
  // The stopped clips that wait for their decision, by account, as the executable keeps them on
  // disk: what was written last (the page reads each clip itself), or null for none.
  read_stopped_clips: contract<undefined, unknown>('sync', nothing),
  write_stopped_clips: contract<{ clips: Readonly<Record<string, readonly object[]>> }, null>('sync', nothing),
  reveal_recording: contract<{ path: string }, null>('sync', nothing),
  set_tray_label: contract<{ label: string }, null>('sync', nothing),
  set_tray_menu: contract<{ model: TrayModel }, null>('sync', nothing),
  // A plain browser asks for no permission: the page runs as if both were granted.
  screen_access_granted: contract<undefined, boolean>('sync', granted),
  request_screen_access: contract<undefined, boolean>('sync', granted),
  input_access_granted: contract<undefined, boolean>('sync', granted),
  request_input_access: contract<undefined, boolean>('sync', granted),
  open_window: contract<undefined, null>('sync', nothing),
  hide_window: contract<undefined, null>('sync', nothing),
  chooser_session: contract<undefined, ChooserSession | null>('sync', nothing),
  relaunch: contract<undefined, null>('sync', nothing),
  // There are no settings to open without the executable.
  open_screen_settings: contract<undefined, null>('sync', needsExecutable),
  // The page never asks without the bridge; a caller that does gets the usual refusal.
  glass_active: contract<{ label: string }, boolean>('sync', needsExecutable),
  recorder_public_key: contract<undefined, string>('sync', needsExecutable),
  prepare_segment_file: contract<{ path: string }, PreparedSegment>('blocking', needsExecutable),
  sign_message: contract<{ message: string }, string>('sync', needsExecutable),
  upload_segment: contract<{ path: string; url: string; token: string; manifest: string; signature: string }, null>(
    'blocking',
    needsExecutable,
  ),
  check_recorder_update: contract<undefined, UpdateCheck>('task', () => ({
    currentVersion: '',
    configured: false,
    update: null,
  })),
  install_recorder_update: contract<undefined, null>('task', needsExecutable),
};

export type Command = keyof typeof commands;

/** Every command's argument object and answer, by name. */
export type Commands = {
  [K in Command]: (typeof commands)[K] extends Contract<infer A, infer R> ? { args: A; result: R } : never;
};
