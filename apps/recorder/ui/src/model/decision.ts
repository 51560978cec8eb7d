// Whether an artwork's Sync may be pressed, and what every control and text that offers a sync says
// when it may not: the rail's Sync, the stopped clip's decision on the rail and in the active bar, and
// the texts that ask for the decision before something else may happen.

import { clipCountText } from '../format';
import { UPDATE_INSTALLING } from '../updates/text';

export interface SyncInput {
  /** An update holds the panel: nothing may queue. */
  locked: boolean;
  /** The artwork is being sent or waits in the queue. */
  sending: boolean;
  /** Why the artwork's clips may not sync (`syncProblem`: it names the clips to remove), or null. */
  problem: string | null;
}

const SYNCING = 'Syncing';

/**
 * The one rule of why an artwork's sync may not be asked for now, or null when it may: an update
 * installs, the artwork is already being sent, or its clips have a problem.
 */
export function syncRefusal({ locked, sending, problem }: SyncInput): string | null {
  if (locked) return UPDATE_INSTALLING;
  if (sending) return SYNCING;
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
 * The stopped clip's decision: its Sync, and whether Keep here and Delete are held. All three are
 * held while the panel is busy (an action runs or an update installs); Sync also as `syncRefusal` says.
 */
export interface DecisionOffers {
  sync: Offer;
  held: boolean;
}

export function decisionOffers(input: SyncInput & { busy: boolean }): DecisionOffers {
  const refusal = syncRefusal(input);
  return { sync: { disabled: input.busy || refusal !== null, note: refusal ?? 'Sync' }, held: input.busy };
}

/**
 * What asks for the stopped clip's decision before something else may happen (`before`: "recording",
 * "updating"). Sync is offered only when the artwork's clips may sync; else the text says why, as the
 * decision's Sync does (`problem`: the refusal of a problem, naming the clips to remove).
 */
export function decisionAsk(before: string, problem: string | null): string {
  return problem === null
    ? `Keep, sync or delete the stopped clip before ${before}.`
    : `Keep or delete the stopped clip before ${before}. ${problem}`;
}
