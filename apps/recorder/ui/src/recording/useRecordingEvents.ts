// The status item's actions, the global shortcuts and the chooser window's choice. The listeners are
// registered once per panel life (a strict-mode remount stops the first registration before the
// second one exists) and reach the latest state and actions through a record refreshed every render.

import { useEffect, useRef } from 'react';
import { executable, openSitePage, subscribe } from '../bridge';
import type { PanelValues } from './link';
import { parseTrayAction } from './tray';
import { readChooserConfirm, shortcutAction } from './events';
import type { RecordingActions } from './useRecordingActions';

export interface EventTable {
  values: PanelValues;
  recording: RecordingActions;
  queueUpload: (artworkId: string, title: string) => void;
}

function onTrayAction({ values, recording, queueUpload }: EventTable, payload: unknown): void {
  const action = parseTrayAction(payload);
  const inLibrary = (id: string) => values.artworks.find((a) => a.id === id) ?? null;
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
      if (recording.current()) return;
      const mode = values.mode;
      if (mode.name === 'stopped' || mode.name === 'takes') {
        void recording.picker.openPicker(mode.artworkId, mode.title, 'record');
        return;
      }
      const selected = values.selectedArtworkId === null ? null : inLibrary(values.selectedArtworkId);
      if (selected) void recording.picker.openPicker(selected.id, selected.title, 'record');
      return;
    }
    case 'new':
      recording.startNew();
      return;
    case 'resume':
    case 'record': {
      const artwork = inLibrary(action.id);
      if (artwork) void recording.record(artwork.id, artwork.title);
      return;
    }
    case 'retry': {
      // Only a retry the menu offers: a menu built for another account must not requeue its records.
      const record = values.uploads.find((u) => u.artworkId === action.id && u.status === 'failed');
      if (!record) return;
      queueUpload(action.id, inLibrary(action.id)?.title ?? record.title ?? 'Artwork');
      return;
    }
    default:
  }
}

function onShortcut({ values, recording }: EventTable, payload: unknown): void {
  const newest = values.newestTake;
  switch (shortcutAction(payload, { recording: recording.current() !== null, signedIn: values.signedIn, hasNewest: newest !== null })) {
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
      executable.open_window().catch(() => {});
      return;
    default:
  }
}

export function useRecordingEvents(table: EventTable): void {
  const latest = useRef(table);
  latest.current = table;

  useEffect(() => {
    const stops = [
      subscribe('tray-action', (payload) => onTrayAction(latest.current, payload)),
      subscribe('shortcut', (payload) => onShortcut(latest.current, payload)),
      subscribe('chooser-confirm', (payload) => {
        const choice = readChooserConfirm(payload);
        if (choice) void latest.current.recording.applyChooser(choice);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
}
