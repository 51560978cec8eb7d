// How components read the panel's state: one hook per store over `useSyncExternalStore`, and the few
// values several views derive from more than one store. The panel itself never changes during its
// life, so the context alone renders nothing again.

import { createContext, useCallback, useContext, useSyncExternalStore } from 'react';
import { recView, stoppedOf, type Activity } from '../model/activity';
import { isLocked, updateBlocker, type UpdateState } from '../updates/controller';
import { updateBlockers, type Panel } from './panel';
import type { Store } from './store';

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
export const useSession = () => useStore(usePanel().session);
export const useLibrary = () => useStore(usePanel().library);
export const useUploads = () => useStore(usePanel().uploads);
export const useWindows = () => useStore(usePanel().windows);
export const useRecording = () => useStore(usePanel().recording);
export const useAccess = () => useStore(usePanel().access);

export function useUpdateState(): UpdateState {
  const { updates } = usePanel();
  return useSyncExternalStore(updates.subscribe, updates.snapshot);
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

/** What records or works now, and the stopped clip. */
export function useActivity(): Activity {
  const { rec, now, work } = useRecording();
  const { mode } = useSession();
  return { rec: recView(rec, now), work, stopped: stoppedOf(mode) };
}

/** No recording may start: the panel is busy, or a recording, a gauge or a stopped clip exists. */
export function useRecordLocked(): boolean {
  const busy = useBusy();
  const { rec, work, stopped } = useActivity();
  return busy || rec !== null || work !== null || stopped !== null;
}

/** The first reason not to install an update now, or null, rendered again when it changes. */
export function useUpdateBlocker(): string | null {
  const panel = usePanel();
  const subscribe = useCallback(
    (listener: () => void) => {
      const { recording, uploads, session, status, layers } = panel;
      const stops = [recording, uploads, session, status, layers].map((store) => store.subscribe(listener));
      return () => stops.forEach((stop) => stop());
    },
    [panel],
  );
  return useSyncExternalStore(subscribe, () => updateBlocker(updateBlockers(panel)));
}
