// How components read the panel's state: one hook per store over `useSyncExternalStore`, a selector
// for the take without its clock, and the few values several views derive from more than one store.
// The panel itself never changes during its life, so the context alone renders nothing again.

import { createContext, useCallback, useContext, useSyncExternalStore } from 'react';
import type { CurrentRecording } from '../bridge';
import { activityNow, type Activity } from '../model/activity';
import { decisionOffers, type DecisionOffers } from '../sync/offer';
import { isSending, syncProblem } from '../sync/queue';
import type { Store } from '../store';
import { isLocked, updateBlocker, type UpdateState } from '../updates/controller';
import { UPDATE_WAIT } from '../updates/text';
import { panelStores, updateBlockers, type Panel } from './panel';

export const PanelContext = createContext<Panel | null>(null);

export function usePanel(): Panel {
  const panel = useContext(PanelContext);
  if (!panel) throw new Error('A view of the main panel is rendered outside the panel.');
  return panel;
}

function useStore<S extends object>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.snapshot);
}

export const useStatus = () => useStore(usePanel().status);
export const useSignIn = () => useStore(usePanel().signIn);
export const useLayers = () => useStore(usePanel().layers);
export const usePlace = () => useStore(usePanel().place);
export const useSession = () => useStore(usePanel().session);
export const useLibrary = () => useStore(usePanel().library);
export const useUploads = () => useStore(usePanel().uploads);
export const useWindows = () => useStore(usePanel().windows);
export const useRecording = () => useStore(usePanel().recording);
export const useAccess = () => useStore(usePanel().access);
export const useWaiting = () => useStore(usePanel().waiting);
/** The take with its clock: rendered again as the clock ticks. */
export const useTake = () => useStore(usePanel().take);
export const useUpdateState = (): UpdateState => useStore(usePanel().updates);

/** The take that records, without its clock: rendered again only when the take itself changes. */
export function useRec(): CurrentRecording | null {
  const { take } = usePanel();
  return useSyncExternalStore(take.subscribe, () => take.state.rec);
}

/**
 * A value derived from several of the panel's stores, rendered again when it changes. `derive` must
 * give a plain value (a flag, a text) so that an unchanged result renders nothing.
 */
function usePanelValue<T extends boolean | string | null>(derive: (panel: Panel) => T): T {
  const panel = usePanel();
  const subscribe = useCallback(
    (listener: () => void) => {
      const stops = panelStores(panel).map((store) => store.subscribe(listener));
      return () => stops.forEach((stop) => stop());
    },
    [panel],
  );
  return useSyncExternalStore(subscribe, () => derive(panel));
}

/** The update controller's lock: the panel refuses what must not overlap an install. */
export function useUpdateLock(): boolean {
  return isLocked(useUpdateState());
}

/** Busy as the controls show it: an action runs or an update holds the panel. */
export function useBusy(): boolean {
  const { busy } = useStatus();
  const locked = useUpdateLock();
  return busy || locked;
}

/** What records or works now, with the take's clock, and the stopped clip. */
export function useActivity(): Activity {
  const { rec, now } = useTake();
  const { work } = useRecording();
  const { mode } = usePlace();
  return activityNow(rec, now, work, mode);
}

/** No recording may start now (the recording store's rule), or the panel is busy. */
export const useRecordLocked = (): boolean =>
  usePanelValue(({ status, recording }) => status.busy || !recording.mayRecord);

/** Why no recording may start now (the recording store's rule, as a refused start says it), or null. */
export const useRecordRefusal = (): string | null => usePanelValue(({ recording }) => recording.startRefusal);

/** Why the artwork may not go to the Trash now (the artwork actions' rule), or null. */
export const useTrashRefusal = (artworkId: string): string | null =>
  usePanelValue(({ artworkActions }) => artworkActions.trashRefusal(artworkId));

/** No artwork may be made now (the artwork actions' rule), or the panel is busy. */
export const useNewArtworkLocked = (): boolean =>
  usePanelValue(({ status, artworkActions }) => status.busy || !artworkActions.mayCreate);

/** Why New artwork is dimmed, for its description: an install, or a take under way (else null). */
export const useNewArtworkReason = (): string | null =>
  usePanelValue(({ updates, recording }) => {
    if (isLocked(updates.snapshot())) return UPDATE_WAIT;
    const { start, take } = recording.takeWork;
    return start || take ? 'Stop recording before starting a new artwork.' : null;
  });

/** The first reason not to install an update now, or null, rendered again when it changes. */
export const useUpdateBlocker = (): string | null => usePanelValue((panel) => updateBlocker(updateBlockers(panel)));

/**
 * The stopped clip's decision of an artwork, as the rail and the active bar offer it: one rule
 * (`decisionOffers`) over the panel's busy state, the update lock, the artwork's sending, its
 * clips' problem and the delete rule of the stopped clip.
 */
export function useDecision(artworkId: string): DecisionOffers {
  const busy = useBusy();
  const locked = useUpdateLock();
  const uploads = useUploads();
  const { summaryOf } = useLibrary();
  const deleteRefusal = usePanelValue(({ place, recording }) =>
    place.mode.name === 'stopped' && place.mode.artworkId === artworkId ? recording.deleteRefusal(place.mode.path) : null,
  );
  return decisionOffers({
    busy,
    locked,
    sending: isSending(uploads, artworkId),
    problem: syncProblem(uploads.records, summaryOf, artworkId),
    deleteRefusal,
  });
}

/**
 * The delete rule of a clip by its file (`RecordingStore.deleteRefusal`), for a view that lists
 * clips: rendered again whenever what the rule reads changes (the library, the uploads, the clips
 * that wait for their decision).
 */
export function useDeleteRefusal(): (path: string | null) => string | null {
  const { recording } = usePanel();
  useLibrary();
  useUploads();
  useWaiting();
  return (path) => recording.deleteRefusal(path);
}
