// Whether an artwork's Sync may be pressed, and what every control that offers a sync says when it may
// not: the rail's Sync and the stopped clip's decision on the rail and in the active bar.

import { clipCountText } from '../format';
import { WAITING_TO_UPLOAD } from '../library/clips';
import { UPDATE_INSTALLING, UPDATE_WAIT } from '../updates/text';

export interface SyncInput {
  /** An update holds the panel: nothing may queue. */
  locked: boolean;
  /** The artwork is being sent or waits in the queue. */
  sending: boolean;
  /** It waits in the queue, nothing of it sent yet. */
  waiting?: boolean;
  /** Why the artwork's clips may not sync (`syncProblem`: it names the clips to remove), or null. */
  problem: string | null;
}

const SYNCING = 'Syncing';

/**
 * The one rule of why an artwork's sync may not be asked for now, or null when it may: an update
 * installs, the artwork is already being sent, or its clips have a problem.
 */
export function syncRefusal({ locked, sending, waiting = false, problem }: SyncInput): string | null {
  if (locked) return UPDATE_INSTALLING;
  if (sending) return waiting ? WAITING_TO_UPLOAD : SYNCING;
  return problem;
}

/** A control as it is offered: whether it may be pressed and the note it shows. */
export interface Offer {
  disabled: boolean;
  note: string;
}

/** The rail's Sync of an artwork's clips: "Sync 1 clip", "Sync 3 clips", or why it may not. */
export function syncOffer(input: SyncInput, toSync: number): Offer {
  const refusal = syncRefusal(input);
  return { disabled: toSync === 0 || refusal !== null, note: refusal ?? `Sync ${clipCountText(toSync)}` };
}

/**
 * The stopped clip's decision: its Sync, whether Keep here is held, and its Delete. All three are
 * held while the panel is busy (an action runs or an update installs); Sync also as `syncRefusal`
 * says, Delete also as the delete rule says of the clip (`deleteRefusal`).
 */
export interface DecisionOffers {
  sync: Offer;
  held: boolean;
  /** Why Keep here (and the others) are held while the panel is busy, or null. */
  heldNote: string | null;
  remove: Offer;
}

/** Why the decision waits while an action of the panel runs. */
export const BUSY_WAIT = 'Wait for the current action to finish.';

export function decisionOffers(input: SyncInput & { busy: boolean; deleteRefusal?: string | null }): DecisionOffers {
  const refusal = syncRefusal(input);
  const removal = input.deleteRefusal ?? null;
  const heldNote = input.locked ? UPDATE_WAIT : input.busy ? BUSY_WAIT : null;
  return {
    sync: { disabled: input.busy || refusal !== null, note: refusal ?? heldNote ?? 'Sync' },
    held: input.busy,
    heldNote,
    remove: { disabled: input.busy || removal !== null, note: removal ?? heldNote ?? 'Delete' },
  };
}
