// What the panel tells the user about its actions: the busy flag, the error text and the toast. Every
// write of the panel that waits on the executable or the web service runs through `busyAction`.

import { errorText } from '../errors';
import { Store } from './store';

export const TOAST_MS = 2400;

export interface StatusState {
  busy: boolean;
  error: string;
  toast: string;
}

export class StatusStore extends Store<StatusState> {
  #toastTimer: ReturnType<typeof setTimeout> | undefined;

  constructor() {
    super({ busy: false, error: '', toast: '' });
  }

  get busy(): boolean {
    return this.state.busy;
  }

  setBusy = (busy: boolean): void => this.change({ busy });

  setError = (error: string): void => this.change({ error });
  /** Clears the error when it still shows `text` (a later flow's text stays). */
  clearError = (text: string): void => {
    if (this.state.error === text) this.setError('');
  };

  /** Shows a toast for 2400 ms from now; a new text restarts the wait. */
  showToast = (toast: string): void => {
    clearTimeout(this.#toastTimer);
    this.change({ toast });
    this.#toastTimer = setTimeout(() => this.change({ toast: '' }), TOAST_MS);
  };

  /**
   * Runs `work` as the panel's one busy action: skipped (false) while another runs; else the error is
   * cleared, `busy` holds until it ends, and a failure shows its text (or `fallback`) and gives false.
   * A failure that ends after `holds` stopped holding (the account signed out) shows nothing.
   */
  busyAction = async (fallback: string, work: () => Promise<void>, holds: () => boolean = () => true): Promise<boolean> => {
    if (this.busy) return false;
    this.change({ busy: true, error: '' });
    try {
      await work();
      return true;
    } catch (reason) {
      if (holds()) this.setError(errorText(reason, fallback));
      return false;
    } finally {
      this.setBusy(false);
    }
  };

  dispose(): void {
    clearTimeout(this.#toastTimer);
  }
}
