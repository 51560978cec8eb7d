// What the recording actions need of the panel that owns the page's state. The panel hands in its
// latest values on every render and the writers of its state; the actions never hold a render's
// values across a wait.

import type { LibraryArtwork } from '../web/client';
import type { ClipSummary } from '../library/clips';
import type { QualityId } from '../format';
import type { Mode } from '../model/modes';
import type { TakeEntry } from '../bridge';
import type { TrayRunning, TrayUpload } from './tray';

/** The panel's values the recording reads, as of the latest render. */
export interface PanelValues {
  mode: Mode;
  signedIn: boolean;
  artworks: readonly LibraryArtwork[];
  /** The library in sidebar order. */
  ordered: readonly LibraryArtwork[];
  selectedArtworkId: string | null;
  /** The artwork with the newest take, or null. */
  newestTake: LibraryArtwork | null;
  summaryOf: (id: string) => ClipSummary;
  quality: QualityId;
  minimizeOnRecord: boolean;
  uploads: readonly TrayUpload[];
  running: TrayRunning | null;
  /** The update controller holds the panel (downloading, installing, restarting). */
  updaterLocked: boolean;
}

/** The panel's writers and flows the recording calls. */
export interface PanelWriters {
  changeMode(next: Mode): void;
  selectArtwork(id: string | null): void;
  setPlace(place: 'artwork' | 'settings'): void;
  closeMore(): void;
  setError(text: string): void;
  setBusy(busy: boolean): void;
  showToast(text: string): void;
  setHighlightPath(path: string | null): void;
  /** Puts a take into the local list, replacing one with the same path. */
  putTake(take: TakeEntry): void;
  loadLibrary(): Promise<void>;
  /** Opens the New artwork dialog (clearing the banner and any trash question). */
  openNewArtwork(): void;
  queueUpload(artworkId: string, title: string): void;
}
