// Where the panel is: its mode, the page shown beside the library and the selected artwork. Every flow
// that moves the panel asks this store, which applies the one rule of navigation: the mode follows
// the page shown, except while a take records or a stopped clip waits (they keep the panel until
// they end) and before a session's start state is known.

import { followSelection } from '../library/order';
import type { Mode, ModeName } from '../model/modes';
import { Store } from '../store';
import type { LibraryArtwork } from '../web/client';

export type Place = 'artwork' | 'settings';

export interface PlaceState {
  mode: Mode;
  place: Place;
  /** The artwork shown on the artwork page; it follows the library's order (see `followLibrary`). */
  selectedId: string | null;
}

/** The modes that navigation leaves as they are. */
const HELD: ReadonlySet<ModeName> = new Set(['recording', 'stopped', 'signed-out', 'boot']);

export class PlaceStore extends Store<PlaceState> {
  constructor() {
    super({ mode: { name: 'boot' }, place: 'artwork', selectedId: null });
  }

  get mode(): Mode {
    return this.state.mode;
  }

  /** Sets the mode itself: the start state, a sign-out, a take's own steps. */
  changeMode = (mode: Mode): void => this.change({ mode });

  /** Shows an artwork's page without moving the mode (a take's step before its outcome is known). */
  select = (artworkId: string): void => this.change({ selectedId: artworkId, place: 'artwork' });

  /**
   * Shows an artwork's page, selected. The mode becomes `then` when given (a take's own step: its
   * recording, its stopped clip, its artwork's clips once it ended); else the artwork's clips, by
   * the rule of navigation.
   */
  showArtwork = (artworkId: string, title: string, then?: Mode): void => {
    const mode = then ?? (HELD.has(this.mode.name) ? this.mode : { name: 'takes', artworkId, title });
    this.change({ selectedId: artworkId, place: 'artwork', mode });
  };

  /** Shows the settings page; the mode follows by the rule of navigation. */
  showSettings = (): void => {
    this.change({ place: 'settings', mode: HELD.has(this.mode.name) ? this.mode : { name: 'settings' } });
  };

  /**
   * After an artwork left the library: shows `next` (or nothing selected, at home), the mode
   * following by the rule of navigation.
   */
  showNext = (next: Pick<LibraryArtwork, 'id' | 'title'> | null): void => {
    if (next) {
      this.showArtwork(next.id, next.title);
      return;
    }
    this.change({ selectedId: null, place: 'artwork', mode: HELD.has(this.mode.name) ? this.mode : { name: 'home' } });
  };

  /** A renamed artwork keeps its new title in the mode that names it. */
  retitle = (artworkId: string, title: string): void => {
    const mode = this.mode;
    if ((mode.name === 'takes' || mode.name === 'stopped') && mode.artworkId === artworkId) this.changeMode({ ...mode, title });
  };

  /** The selection stays while its artwork is listed, else becomes the first in order, or none. */
  followLibrary = (artworks: readonly LibraryArtwork[], ordered: readonly LibraryArtwork[]): void => {
    this.change({ selectedId: followSelection(this.state.selectedId, artworks, ordered) });
  };
}
