// What is open over the panel and where it stands: the page shown beside the library, the search
// text, the More menu, the title field, the New artwork and Move to Trash dialogs, the question
// before a recording is deleted and the window picker. One Escape closes one of them, in the order
// of `escapeSteps`.

import type { CaptureWindow } from '../bridge';
import type { EscapeStep } from '../components/escape';
import { Store } from './store';

export type Place = 'artwork' | 'settings';
export type PickerIntent = 'record' | 'remember';

export interface PickerView {
  artworkId: string;
  title: string;
  intent: PickerIntent;
  windows: CaptureWindow[];
  selectedId: number | null;
}

export interface LayerState {
  place: Place;
  query: string;
  moreOpen: boolean;
  renaming: boolean;
  creating: boolean;
  newTitle: string;
  /** The artwork the trash question is about. */
  trashId: string | null;
  confirmDiscard: boolean;
  picker: PickerView | null;
  /** The picker's "remember this window" choice. */
  remember: boolean;
}

const INITIAL: LayerState = {
  place: 'artwork',
  query: '',
  moreOpen: false,
  renaming: false,
  creating: false,
  newTitle: '',
  trashId: null,
  confirmDiscard: false,
  picker: null,
  remember: true,
};

export class LayerStore extends Store<LayerState> {
  constructor() {
    super(INITIAL);
  }

  place = (place: Place): void => this.change({ place });
  /** Shows a page beside the library on the user's request: the menu and title field close. */
  showPage = (place: Place): void => this.change({ place, moreOpen: false, renaming: false });
  query = (query: string): void => this.change({ query });
  toggleMore = (): void => this.change({ moreOpen: !this.state.moreOpen });
  closeMore = (): void => this.change({ moreOpen: false });
  startRename = (): void => this.change({ moreOpen: false, renaming: true });
  endRename = (): void => this.change({ renaming: false });
  openNew = (): void => this.change({ trashId: null, creating: true });
  newTitle = (newTitle: string): void => this.change({ newTitle });
  closeNew = (): void => this.change({ creating: false });
  /** The New artwork dialog after its artwork was made: closed and empty. */
  created = (): void => this.change({ creating: false, newTitle: '' });
  askTrash = (trashId: string): void => this.change({ moreOpen: false, trashId });
  closeTrash = (): void => this.change({ trashId: null });
  askDiscard = (): void => this.change({ confirmDiscard: true });
  closeDiscard = (): void => this.change({ confirmDiscard: false });
  showPicker = (picker: PickerView | null): void => this.change({ picker });
  closePicker = (): void => this.showPicker(null);
  setRemember = (remember: boolean): void => this.change({ remember });

  /** A dialog, the picker or the title field is open: an action is under way (an update waits). */
  get pending(): boolean {
    const { picker, creating, renaming, trashId } = this.state;
    return picker !== null || creating || renaming || trashId !== null;
  }

  /** The layers in the order an Escape closes them, the first open one first. */
  escapeSteps = (): EscapeStep[] => {
    const s = this.state;
    return [
      [s.picker !== null, this.closePicker],
      [s.creating, this.closeNew],
      [s.trashId !== null, this.closeTrash],
      [s.confirmDiscard, this.closeDiscard],
      [s.moreOpen, this.closeMore],
      [s.renaming, this.endRename],
    ];
  };
}
