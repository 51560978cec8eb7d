// What is open over the panel: the search text, the More menu, the title field, the New artwork and
// Move to Trash dialogs and the question before a recording is deleted. One Escape closes one of
// them, in the order of `escapeSteps` (the window picker, which the windows store holds, comes
// first: see `escapeSteps` in panel.ts).

import type { EscapeStep } from '../components/escape';
import { Store } from '../store';

export interface LayerState {
  query: string;
  moreOpen: boolean;
  renaming: boolean;
  creating: boolean;
  newTitle: string;
  /** The artwork the trash question is about. */
  trashId: string | null;
  confirmDiscard: boolean;
}

const INITIAL: LayerState = {
  query: '',
  moreOpen: false,
  renaming: false,
  creating: false,
  newTitle: '',
  trashId: null,
  confirmDiscard: false,
};

export class LayerStore extends Store<LayerState> {
  constructor() {
    super(INITIAL);
  }

  query = (query: string): void => this.change({ query });
  toggleMore = (): void => this.change({ moreOpen: !this.state.moreOpen });
  closeMore = (): void => this.change({ moreOpen: false });
  /** The user moved to another page: the menu and the title field close. */
  leavePage = (): void => this.change({ moreOpen: false, renaming: false });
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
  /** The account ended: every layer closes and what was typed in them is dropped. */
  closeAll = (): void => this.change(INITIAL);

  /** A dialog or the title field is open: an action is under way (an update waits). */
  get pending(): boolean {
    const { creating, renaming, trashId } = this.state;
    return creating || renaming || trashId !== null;
  }

  /** The layers in the order an Escape closes them, the first open one first. */
  escapeSteps = (): EscapeStep[] => {
    const s = this.state;
    return [
      [s.creating, this.closeNew],
      [s.trashId !== null, this.closeTrash],
      [s.confirmDiscard, this.closeDiscard],
      [s.moreOpen, this.closeMore],
      [s.renaming, this.endRename],
    ];
  };
}
