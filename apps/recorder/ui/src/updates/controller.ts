// The page side of the self-update: a store like the panel's others that runs the update check and
// the install through its transport and follows the install's progress.

import type { UpdateCheck, UpdateProgress } from '../bridge/types';
import { errorText } from '../errors';
import { decisionAsk } from '../model/decision';
import { Store } from '../store';

export type UpdatePhase =
  | 'idle'
  | 'checking'
  | 'available'
  | 'current'
  | 'unconfigured'
  | 'error'
  | 'downloading'
  | 'installing'
  | 'restarting';

export interface UpdateState {
  phase: UpdatePhase;
  currentVersion: string;
  update: UpdateCheck['update'];
  /** The panel's alert; empty shows nothing. */
  error: string;
  downloaded: number;
  total: number | null;
  /** Merged in with every successful check; nothing reads it. */
  configured?: boolean;
}

export interface UpdateTransport {
  check(): Promise<UpdateCheck>;
  /** Settles when the install command settles; hands every progress payload to `onProgress` meanwhile. */
  install(onProgress: (progress: UpdateProgress) => void): Promise<unknown>;
}

export const CHECK_FAILED = 'Updates could not be checked. Try again.';
export const INSTALL_FAILED = 'The update could not be installed. Try again.';

const INITIAL: UpdateState = {
  phase: 'idle',
  currentVersion: '',
  update: null,
  error: '',
  downloaded: 0,
  total: null,
};

const LOCKED_PHASES: ReadonlySet<UpdatePhase> = new Set(['downloading', 'installing', 'restarting']);

/** Whether an install is under way: the panel then refuses the actions that must not overlap it. */
export function isLocked(state: UpdateState): boolean {
  return LOCKED_PHASES.has(state.phase);
}

/** Whether the account button announces an update. */
export function isUpdateAvailable(state: UpdateState): boolean {
  return state.update !== null && state.phase === 'available';
}

export class UpdateController extends Store<UpdateState> {
  readonly transport: UpdateTransport;

  constructor(transport: UpdateTransport) {
    super(INITIAL);
    this.transport = transport;
  }

  get locked(): boolean {
    return isLocked(this.state);
  }

  async check(): Promise<void> {
    if (this.locked || this.state.phase === 'checking') return;
    this.change({ phase: 'checking', error: '' });
    try {
      const answer = await this.transport.check();
      const phase: UpdatePhase = !answer.configured ? 'unconfigured' : answer.update !== null ? 'available' : 'current';
      this.change({ ...answer, phase });
    } catch (reason) {
      this.change({ phase: 'error', error: errorText(reason, CHECK_FAILED) });
    }
  }

  /** Installs the offered update unless `blocker` names a reason not to now. */
  async install(blocker: () => string | null): Promise<void> {
    if (this.locked || this.state.phase !== 'available' || this.state.update === null) return;
    const reason = blocker();
    if (reason !== null) {
      this.change({ error: reason });
      return;
    }
    this.change({ phase: 'downloading', error: '', downloaded: 0, total: null });
    // Progress that arrives after the install call has settled belongs to an install that is over:
    // applying it would bring back a locked phase that nothing leads out of.
    let settled = false;
    const onProgress = (progress: UpdateProgress) => {
      if (!settled) this.change(progress as Partial<UpdateState>);
    };
    try {
      await this.transport.install(onProgress);
      settled = true;
      this.change({ phase: 'restarting' });
    } catch (reason) {
      settled = true;
      this.change({ phase: 'available', error: errorText(reason, INSTALL_FAILED) });
    }
  }
}

export interface UpdateBlockers {
  recording: boolean;
  processing: boolean;
  syncing: boolean;
  stopped: boolean;
  /** Why the stopped clip may not sync, when it may not: the decision then offers no sync. */
  stoppedProblem?: string | null;
  pending: boolean;
}

/** The first reason not to install an update now, or null. */
export function updateBlocker(flags: UpdateBlockers): string | null {
  if (flags.recording) return 'Stop recording before updating. Paused recordings must also be stopped.';
  if (flags.processing || flags.syncing) return 'Wait for processing and syncing to finish before updating.';
  if (flags.stopped) return decisionAsk('updating', flags.stoppedProblem ?? null);
  if (flags.pending) return 'Finish the current action before updating.';
  return null;
}
