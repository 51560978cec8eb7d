// The take that records now and its clock, in a store of their own so that only the clock's readers
// render again as it ticks (every 250 ms while the take runs unpaused), and the take whose stop is
// under way. The recording store runs the take's actions; the start state puts a take found running
// at start-up here, and waits for a stop under way to end before it asks (the executable reports a
// take until its stop has ended). A take whose stop a page now gone began is put here too, as
// `elsewhere`: the recording store follows it to its end and offers its clip's decision, or takes
// it back as recording when that stop failed.

import type { CurrentRecording } from '../bridge';
import { Store } from '../store';

export const CLOCK_MS = 250;

export interface TakeState {
  rec: CurrentRecording | null;
  /** The take whose stop is under way: it has left the page, the executable may still report it. */
  ending: CurrentRecording | null;
  /** The `ending` take when its stop was begun by a page that is gone (it answers no one here). */
  elsewhere: CurrentRecording | null;
  /** The clock's time, moved on every 250 ms while the take runs unpaused. */
  now: number;
}

/** The same take, whatever its title became meanwhile. */
export function sameTake(a: CurrentRecording, b: CurrentRecording): boolean {
  return a.artworkId === b.artworkId && a.startedAt === b.startedAt && a.take === b.take;
}

export class TakeStore extends Store<TakeState> {
  #clock: ReturnType<typeof setInterval> | undefined;

  constructor() {
    super({ rec: null, ending: null, elsewhere: null, now: Date.now() });
  }

  get rec(): CurrentRecording | null {
    return this.state.rec;
  }

  set = (rec: CurrentRecording | null): void => {
    this.change({ rec });
    this.#followClock();
  };

  /** A stop of the take begins: the take leaves the page and waits, as `ending`, for its outcome. */
  beginStop = (rec: CurrentRecording): void => {
    this.change({ rec: null, ending: rec });
    this.#followClock();
  };

  /** The executable stops `rec` for a page that is gone: it waits, as `ending`, for its stop to end. */
  stopElsewhere = (rec: CurrentRecording): void => this.change({ ending: rec, elsewhere: rec });

  /** The stop begun elsewhere failed: the executable records the take on, and the page takes it up. */
  takeBack = (rec: CurrentRecording): void => {
    this.change({ rec, ending: null, elsewhere: null });
    this.#followClock();
  };

  /** The stop has ended, whatever its outcome. */
  endStop = (): void => this.change({ ending: null, elsewhere: null });

  /** Settles once no stop of a take is under way. */
  stopEnded = (): Promise<void> =>
    new Promise((resolve) => {
      if (this.state.ending === null) {
        resolve();
        return;
      }
      const stop = this.subscribe(() => {
        if (this.state.ending !== null) return;
        stop();
        resolve();
      });
    });

  /** A renamed artwork keeps its new title in the take too. */
  retitle = (artworkId: string, title: string): void => {
    const rec = this.rec;
    if (rec && rec.artworkId === artworkId) this.set({ ...rec, title });
  };

  /** Stops the clock when the panel ends. */
  connect(): () => void {
    this.#followClock();
    return () => this.#stopClock();
  }

  /** The clock runs while a take runs unpaused. */
  #followClock(): void {
    const { rec } = this.state;
    if (rec === null || rec.pausedAt !== null) {
      this.#stopClock();
    } else if (this.#clock === undefined) {
      this.change({ now: Date.now() });
      this.#clock = setInterval(() => this.change({ now: Date.now() }), CLOCK_MS);
    }
  }

  #stopClock(): void {
    clearInterval(this.#clock);
    this.#clock = undefined;
  }
}
