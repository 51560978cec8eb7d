// The panel's answers to the status item's menu and the global shortcuts, and the status item's title
// and menu as the panel's state gives them.

import { bringPanelForward, executable, openSitePage, type TrayModel } from '../bridge';
import { activityNow } from '../model/activity';
import { buildTrayModel, parseTrayAction, trayTitle } from '../recording/tray';
import { shortcutAction } from '../recording/events';
import { trayRunning, trayUploads } from '../sync/queue';
import { UPDATE_INSTALLING } from '../updates/text';
import type { Panel } from './panel';

export function onTrayAction(panel: Panel, payload: unknown): void {
  const { recording, library, place, uploads, artworkActions, updates, status } = panel;
  const action = parseTrayAction(payload);
  // What the lock refuses and the executable still offers ("New artwork…" has its fixed place) or a
  // menu sent before the lock began: the panel, which the executable shows for "new", says why.
  // A start says so itself. The executable passes "quit" on only when it refused it for the install.
  if (action.verb === 'quit' || (updates.locked && (action.verb === 'new' || action.verb === 'retry'))) {
    status.showToast(UPDATE_HOLDS);
    return;
  }
  const inLibrary = (id: string) => library.state.artworks.find((a) => a.id === id) ?? null;
  switch (action.verb) {
    case 'pause':
      void recording.togglePause();
      return;
    case 'stop':
      void recording.stop();
      return;
    case 'discard':
      recording.askDiscardFromTray();
      return;
    case 'web':
      void openSitePage('/library');
      return;
    case 'screen': {
      // A window to record: refused, with its reason, whenever no recording may start.
      const mode = place.mode;
      if (mode.name === 'stopped' || mode.name === 'takes') {
        void recording.openRecordPicker(mode.artworkId, mode.title);
        return;
      }
      const selectedId = place.state.selectedId;
      const selected = selectedId === null ? null : inLibrary(selectedId);
      if (selected) void recording.openRecordPicker(selected.id, selected.title);
      return;
    }
    case 'new':
      artworkActions.startNew();
      return;
    case 'resume':
    case 'record': {
      const artwork = inLibrary(action.id);
      if (artwork) void recording.record(artwork.id, artwork.title);
      return;
    }
    case 'retry': {
      // Only a retry the menu offers: a menu built for another account must not requeue its records.
      const offered = trayUploads(uploads.state.records, library.own, library.state.summaryOf);
      const record = offered.find((u) => u.artworkId === action.id && u.retry);
      if (!record) return;
      // The gate let it through (`retry`); a failed run's own message is what a retry answers.
      const refusal = uploads.queueUpload(action.id, inLibrary(action.id)?.title ?? record.title ?? 'Artwork', null);
      if (refusal !== null) status.showToast(refusal);
      return;
    }
    default:
  }
}

export function onShortcut({ recording, take, library, session }: Panel, payload: unknown): void {
  const newest = library.state.newest;
  const state = { recording: take.rec !== null, signedIn: session.session !== null, hasNewest: newest !== null };
  switch (shortcutAction(payload, state)) {
    case 'pause':
      void recording.togglePause();
      return;
    case 'stop':
      void recording.stop();
      return;
    case 'record':
      if (newest) void recording.record(newest.id, newest.title);
      return;
    case 'open':
      void bringPanelForward();
      return;
    default:
  }
}

const UPDATE_HOLDS = 'Wait for the update to finish.';

/**
 * The menu while an update holds the panel: only what the lock allows (the take's pause, stop and
 * discard, opening the panel, the library on the web), under a line that says why the rest is gone.
 */
export function heldByUpdate(model: TrayModel): TrayModel {
  return { ...model, resume: null, selectedId: null, artworks: [], retry: [], notes: [UPDATE_INSTALLING, ...model.notes] };
}

/**
 * Keeps the status item's title and menu in step with the panel (the update lock included): each is
 * sent when the panel starts and again only when its text changes. Failures are dropped; the next
 * change sends again.
 */
export function statusItem({ recording, take, library, session, place, uploads, updates }: Omit<Panel, 'statusItem'>): () => void {
  let sentTitle: string | null = null;
  let sentModel: string | null = null;
  return () => {
    const { rec, now } = take.state;
    const { work, discarding } = recording.state;
    const title = trayTitle(discarding, activityNow(rec, now, work, place.mode));
    const built = buildTrayModel({
      signedIn: session.session !== null,
      rec,
      mode: place.mode,
      selectedArtworkId: place.state.selectedId,
      ordered: library.state.recent,
      resume: library.state.newest,
      // Only the signed-in user's records: none of a signed-out account's is offered again.
      uploads: trayUploads(uploads.state.records, library.own, library.state.summaryOf),
      running: trayRunning(uploads.state.running),
    });
    const model = updates.locked ? heldByUpdate(built) : built;
    if (sentTitle !== title) {
      sentTitle = title;
      executable.set_tray_label({ label: title }).catch(() => {});
    }
    const modelText = JSON.stringify(model);
    if (sentModel !== modelText) {
      sentModel = modelText;
      executable.set_tray_menu({ model }).catch(() => {});
    }
  };
}
