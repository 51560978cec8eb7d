// The values the studio shell's views read, in groups, handed down by the main panel through one
// context: the shell keeps no state of its own, and every user action goes back as a handler.

import { createContext, useContext, type ReactNode } from 'react';
import type { RecView, StoppedView, WindowLabel } from '../artwork/view';
import type { QualityId } from '../format';
import type { ClipSummary, StatusRecording, StatusWork } from '../library/clips';
import type { WorkGauge } from '../model/gauge';
import type { PickerView } from '../picker/usePicker';
import type { RememberedWindow } from '../storage';
import type { AccountFields } from '../web/auth';
import type { LibraryArtwork } from '../web/client';

export interface ShellLibrary {
  /** The library as the web service and the flows left it; for lookups by id. */
  artworks: readonly LibraryArtwork[];
  /** The same artworks in sidebar order. */
  recent: readonly LibraryArtwork[];
  summaryOf: (id: string) => ClipSummary;
  sending: (id: string) => boolean;
  problem: (artwork: LibraryArtwork) => string | null;
  selectedId: string | null;
  loaded: boolean;
}

export interface ShellStatus {
  place: 'artwork' | 'settings';
  account: AccountFields;
  stillToken: string | null;
  busy: boolean;
  error: string;
  toast: string;
  updateAvailable: boolean;
}

/** What records or works now, for the status lines. */
export interface ShellActivity {
  rec: StatusRecording | null;
  work: StatusWork | null;
  stopped: { artworkId: string } | null;
}

/** The open menus, dialogs and fields of the shell. */
export interface ShellLayers {
  query: string;
  moreOpen: boolean;
  renaming: boolean;
  trashId: string | null;
  creating: boolean;
  newTitle: string;
}

export interface ShellActions {
  query(text: string): void;
  openArtwork(id: string, title: string): void;
  openSettings(): void;
  startNew(): void;
  newTitle(text: string): void;
  create(): void;
  closeNew(): void;
  more(): void;
  renameStart(): void;
  rename(id: string, slug: string, title: string): Promise<boolean>;
  renameEnd(): void;
  trashAsk(id: string): void;
  trash(): void;
  closeTrash(): void;
  openWeb(id: string): void;
  reveal(path: string | null): void;
}

/** What the recording views call. */
export interface RecordingHandlers {
  record(artworkId: string, title: string): void;
  pause(): void;
  stop(): void;
  keep(): void;
  syncStopped(): void;
  sync(artworkId: string, title: string): void;
  changeWindow(artworkId: string, title: string): void;
  pickSegment(key: string | null): void;
  /** Removes a local clip; the path is the one its menu opened with. */
  remove(path: string): void;
  discardAsk(): void;
  discardYes(): void;
  closeDiscard(): void;
  quality(id: QualityId): void;
  /** A fresh picture of an artwork's window. */
  thumb(artworkId: string, thumbnail: string): void;
  pickWindow(id: number): void;
  useWindow(): void;
  toggleRemember(): void;
  refreshWindows(): void;
  closePicker(): void;
}

/** The recording, the work after it and the stopped clip, with the picker and the discard question. */
export interface ShellRecording {
  rec: RecView | null;
  work: WorkGauge | null;
  stopped: StoppedView | null;
  quality: QualityId;
  windowLabel(artworkId: string): WindowLabel;
  /** The window chosen in this run or remembered for an artwork. */
  windowOf(artworkId: string): RememberedWindow | null;
  recordLocked: boolean;
  highlightPath: string | null;
  pickedKey: string | null;
  now: number;
  picker: PickerView | null;
  remember: boolean;
  confirmDiscard: boolean;
  discarding: boolean;
  handlers: RecordingHandlers;
}

export interface ShellValue {
  library: ShellLibrary;
  status: ShellStatus;
  activity: ShellActivity;
  layers: ShellLayers;
  actions: ShellActions;
  recording: ShellRecording;
  /** The settings page, placed by the shell while place is `settings`. */
  settings: ReactNode;
}

const ShellContext = createContext<ShellValue | null>(null);

export function ShellProvider({ value, children }: { value: ShellValue; children: ReactNode }) {
  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

export function useShell(): ShellValue {
  const value = useContext(ShellContext);
  if (!value) throw new Error('A view of the studio shell is rendered outside the shell.');
  return value;
}
