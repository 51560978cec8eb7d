// What the panel tells the user about its actions: the busy flag, the error text and the toast. Every
// write of the panel that waits on the executable or the web service runs through `busyAction`.

import { errorText } from '../errors';
import { Store } from '../store';

export const TOAST_MS = 2400;

export interface StatusState {
  busy: boolean;
  error: string;
  toast: string;
  /** Counts the toasts shown, so that a toast repeating the last one's text shows (and is said) anew. */
  toastSerial: number;
}

export interface BusyOptions {
  /**
   * Runs even while another busy action runs, and keeps `busy` until the last one ends: for the
   * recording's own actions (a stop, a discard) and the steps one action takes inside another (the
   * picker a failed start opens). Without it an action is skipped while another runs.
   */
  join?: boolean;
  /** A failure shows its text only while this holds (the account it began under is signed in). */
  holds?: () => boolean;
  /** Runs after a failure was shown, before `busy` ends; also when `holds` no longer holds. */
  failed?: (reason: unknown) => void | Promise<void>;
}

export class StatusStore extends Store<StatusState> {
  #toastTimer: ReturnType<typeof setTimeout> | undefined;
  /** Busy actions under way, the sign-in form's request among them: `busy` holds while any runs. */
  #running = 0;
  /** The sign-in form's request counts in `#running`. */
  #formBusy = false;

  constructor() {
    super({ busy: false, error: '', toast: '', toastSerial: 0 });
  }

  get busy(): boolean {
    return this.state.busy;
  }

  /**
   * The sign-in form's request begins or ends. It counts like a busy action, so its end never clears
   * `busy` under a stop or discard that still runs.
   */
  formBusy = (busy: boolean): void => {
    if (busy === this.#formBusy) return;
    this.#formBusy = busy;
    if (busy) this.#begin();
    else this.#end();
  };

  #begin(): void {
    this.#running++;
    this.change({ busy: true });
  }

  #end(): void {
    if (--this.#running === 0) this.change({ busy: false });
  }

  setError = (error: string): void => this.change({ error });

  /** Clears the error when it still shows `text` (a later flow's text stays). */
  clearError = (text: string): void => {
    if (this.state.error === text) this.setError('');
  };

  /** Shows a toast for 2400 ms from now; a new text restarts the wait. */
  showToast = (toast: string): void => {
    clearTimeout(this.#toastTimer);
    this.change({ toast, toastSerial: this.state.toastSerial + 1 });
    this.#toastTimer = setTimeout(() => this.change({ toast: '' }), TOAST_MS);
  };

  /**
   * Runs `work` as a busy action: skipped (false) while another runs unless it joins; else the
   * error is cleared, `busy` holds until it ends, and a failure shows its text (or `fallback`) and
   * gives false.
   */
  busyAction = async (fallback: string, work: () => Promise<void>, options: BusyOptions = {}): Promise<boolean> => {
    const { join = false, holds = () => true, failed } = options;
    if (this.busy && !join) return false;
    this.#begin();
    this.change({ error: '' });
    try {
      await work();
      return true;
    } catch (reason) {
      if (holds()) this.setError(errorText(reason, fallback));
      await failed?.(reason);
      return false;
    } finally {
      this.#end();
    }
  };

  dispose(): void {
    clearTimeout(this.#toastTimer);
  }
}
