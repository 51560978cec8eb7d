// The shape every state holder of the panel shares: one state object, replaced as a whole on every
// change (a snapshot handed out never changes afterwards), and listeners told after each change.
// Reads between renders take `state`, so a guard sees what the last action wrote.

export class Store<S extends object> {
  #state: S;
  readonly #listeners = new Set<() => void>();

  constructor(initial: S) {
    this.#state = initial;
  }

  get state(): S {
    return this.#state;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  };

  snapshot = (): S => this.#state;

  /** Merges `partial` into the state; a change that changes nothing tells no one. */
  protected change(partial: Partial<S>): void {
    const keys = Object.keys(partial) as (keyof S)[];
    if (keys.every((key) => Object.is(partial[key], this.#state[key]))) return;
    this.#state = { ...this.#state, ...partial };
    for (const listener of [...this.#listeners]) listener();
  }
}
