// Whether screen capture and input watching are allowed, as the settings page shows them. Both count
// as allowed until read; each visit of the page reads them again, and a reading that fails (or has
// not answered yet) leaves them as they were. The flags outlive the page, so a visit starts from what
// the last one read.

import { askExecutable, readAccess, requestAccess, type Access, type AccessKind, type AskAccess } from '../model/access';
import { Store } from '../store';

export class AccessStore extends Store<Access> {
  readonly #ask: AskAccess;
  #readings = 0;

  constructor(ask: AskAccess = askExecutable) {
    super({ screen: true, input: true });
    this.#ask = ask;
  }

  /** Reads both flags again; only the latest reading (or request) applies. */
  read = async (): Promise<void> => {
    const reading = ++this.#readings;
    const read = await readAccess(this.#ask);
    if (read && reading === this.#readings) this.change(read);
  };

  /** Asks for one access; a failed request counts as not granted. */
  allow = async (kind: AccessKind): Promise<void> => {
    const reading = ++this.#readings;
    const granted = await requestAccess(this.#ask, kind);
    if (reading === this.#readings) this.change({ [kind]: granted });
  };
}
