// The signed-in account and where it starts: the stored session and every later session change, the
// answer to "a recording, the shell or the permission screen?", the permission screen's way out, the
// sign-out, and the loads that follow the session (the account's profile and the token artwork stills
// are fetched with; both run again on every change of the session, token refreshes included, and a
// result that arrives after the session changed again is dropped), and the end of a session that the web
// service no longer accepts.

import type { Session } from '@supabase/auth-js';
import { bringPanelForward, executable, type CurrentRecording } from '../bridge';
import { Store } from '../store';
import type { UpdateController } from '../updates/controller';
import { submitSignOut, type AuthApi } from '../web/auth';
import { accessToken, fetchProfile, onTokenRefused, type AccountProfile } from '../web/client';
import type { LayerStore } from './layers';
import type { PlaceStore } from './place';
import type { StatusStore } from './status';
import type { TakeStore } from './take';

export const PERMISSION_POLL_MS = 1500;

export interface SessionState {
  session: Session | null;
  /** "Check again" found screen recording still refused. */
  recheckFailed: boolean;
  profile: AccountProfile | null;
  stillToken: string | null;
  /** A Log out is under way. */
  signingOut: boolean;
}

/** Answers of the executable that count as "no" when the question itself fails. */
async function currentRecording(): Promise<CurrentRecording | null> {
  try {
    return await executable.current_recording();
  } catch {
    return null;
  }
}

async function screenAccess(ask: 'screen_access_granted' | 'request_screen_access'): Promise<boolean> {
  try {
    return (await executable[ask]()) === true;
  } catch {
    return false;
  }
}

export interface SessionInputs {
  api: AuthApi;
  status: StatusStore;
  layers: LayerStore;
  place: PlaceStore;
  /** Takes over a recording that runs since before the page started. */
  take: TakeStore;
  updates: UpdateController;
  /** Puts the address of a session that ended into the sign-in form. */
  keepAddress?(email: string): void;
}

export class SessionStore extends Store<SessionState> {
  readonly #inputs: SessionInputs;
  /** Counts the ends of sign-ins: a sign-out, or another account signing in. */
  #account = 0;
  /** The account whose start state is being resolved. */
  #resolving: number | null = null;
  #loads = 0;
  #poll: ReturnType<typeof setInterval> | undefined;
  #renewing = false;
  /** The token that the last renewal after a refusal gave. */
  #renewedTo: string | null = null;
  /** The id of the last account signed in, kept after its sign-out. */
  #lastUser: string | null = null;

  constructor(inputs: SessionInputs) {
    super({ session: null, recheckFailed: false, profile: null, stillToken: null, signingOut: false });
    this.#inputs = inputs;
  }

  get session(): Session | null {
    return this.state.session;
  }

  /**
   * The one notion of "the account changed": a number that moves on every sign-out and every other
   * account signing in, never on a token refresh. Whatever belongs to one account (its library, the
   * panel's open layers, a flow's result) goes when it moves.
   */
  get account(): number {
    return this.#account;
  }

  /**
   * The account a take of the page belongs to: the one signed in, else the last one signed in (a take
   * that goes on after a sign-out is that account's, until another signs in and takes it over).
   */
  get user(): string | null {
    return this.session?.user?.id ?? this.#lastUser;
  }

  /**
   * A check that holds while the account signed in now stays signed in (its token refreshes
   * included). A flow takes it when it begins and applies its result only while it holds: one
   * account's flow never moves the page of the next.
   */
  hold = (): (() => boolean) => {
    const account = this.#account;
    const signedIn = this.session !== null;
    return () => signedIn && account === this.#account;
  };

  /**
   * Signs out (not while an update installs), shown under way until it has ended here, within a few
   * seconds whatever the token's state: the sign-in service is told within its bound or not at all.
   */
  signOut = async (): Promise<void> => {
    const { api, updates, status } = this.#inputs;
    if (this.state.signingOut) return;
    this.change({ signingOut: true });
    try {
      await submitSignOut(api, updates.locked, () => status.setError(''), this.#ended);
    } finally {
      this.change({ signingOut: false });
    }
  };

  /** The session ended (here or with the service): the sign-in screen shows. */
  #ended = (): void => {
    this.#storeSession(null);
    this.#inputs.place.changeMode({ name: 'signed-out' });
  };

  /** Follows the stored session and its changes until the returned function is called. */
  connect(): () => void {
    const { api, place } = this.#inputs;
    let live = true;
    const signedOut = () => {
      place.changeMode({ name: 'signed-out' });
      void bringPanelForward();
    };
    api.getSession().then(
      ({ data }) => {
        if (!live) return;
        this.#storeSession(data.session);
        if (data.session) void this.resolveStartState();
        else signedOut();
      },
      () => live && signedOut(),
    );
    const { data } = api.onAuthStateChange((_event, next) => {
      if (!live) return;
      if (!next) {
        this.#ended();
        return;
      }
      this.#storeSession(next);
      // Deferred: the sign-in client must not be re-entered from inside its own callback.
      setTimeout(() => void this.resolveStartState(), 0);
    });
    const stopFollowing = place.subscribe(() => this.#followPermission());
    this.#followPermission();
    const stopRefusals = onTokenRefused((token) => void this.#refused(token));
    return () => {
      live = false;
      data.subscription.unsubscribe();
      stopFollowing();
      stopRefusals();
      this.#loads++;
      this.#stopPoll();
    };
  }

  /** Decides where a signed-in user starts: an adopted recording, the shell, or the permission screen. */
  resolveStartState = async (): Promise<void> => {
    // The subscription's first event and the stored-session read both ask; one answer per account
    // is enough.
    if (this.#resolving === this.#account) return;
    const { place, take, layers } = this.#inputs;
    const from = place.mode.name;
    if (from !== 'boot' && from !== 'signed-out') return;
    const account = this.#account;
    const held = this.hold();
    this.#resolving = account;
    try {
      // The executable reports a take until its stop has ended: a take this page is stopping (from the
      // status item while signed out, say) is not taken up again; its stop decides what follows.
      await take.stopEnded();
      if (!held()) return;
      let recording = await currentRecording();
      if (!held()) return; // signed out, or another account, meanwhile
      if (recording?.stopping === true) {
        // Its stop was begun by a page that is gone: the take is not taken up; once the stop has
        // ended its clip waits for its decision, and the start goes on from there. A stop that
        // failed gives the take back: it records on, and shows as below.
        take.stopElsewhere(recording);
        await take.stopEnded();
        if (!held()) return;
        recording = take.rec;
      }
      if (recording) {
        // It continues as it stands, shown on its artwork's page.
        take.set(recording);
        layers.closeDiscard();
        place.showArtwork(recording.artworkId, recording.title, { name: 'recording' });
        void bringPanelForward();
        return;
      }
      const granted = await screenAccess('screen_access_granted');
      if (!held()) return;
      if (granted) {
        place.changeMode({ name: 'home' });
      } else {
        place.changeMode({ name: 'permission' });
        void bringPanelForward();
      }
    } finally {
      if (this.#resolving === account) this.#resolving = null;
    }
  };

  // ---- the permission screen --------------------------------------------------------------------

  allow = async (): Promise<void> => {
    this.#inputs.status.setError('');
    if (await screenAccess('request_screen_access')) this.#toHome();
  };

  checkAgain = async (): Promise<void> => {
    this.#inputs.status.setError('');
    if (await screenAccess('screen_access_granted')) this.#toHome();
    else this.change({ recheckFailed: true });
  };

  openSettings = (): void => void executable.open_screen_settings().catch(() => {});
  relaunch = (): void => void executable.relaunch().catch(() => {});

  #toHome(): void {
    this.change({ recheckFailed: false });
    const { place } = this.#inputs;
    if (place.mode.name === 'permission') place.changeMode({ name: 'home' });
  }

  /**
   * While the permission screen shows, asks every 1500 ms whether screen recording is allowed and goes
   * home when it is. A refusal or a failed question changes nothing; a question still unanswered is
   * not asked again on top of itself.
   */
  #followPermission(): void {
    const active = this.#inputs.place.mode.name === 'permission' && this.session !== null;
    if (!active) {
      this.#stopPoll();
      return;
    }
    if (this.#poll !== undefined) return;
    let asking = false;
    const poll = setInterval(() => {
      if (asking) return;
      asking = true;
      executable
        .screen_access_granted()
        .then(
          (answer) => {
            if (this.#poll === poll && answer === true) this.#toHome();
          },
          () => {},
        )
        .finally(() => (asking = false));
    }, PERMISSION_POLL_MS);
    this.#poll = poll;
  }

  #stopPoll(): void {
    clearInterval(this.#poll);
    this.#poll = undefined;
  }

  // ---- the session and its loads -----------------------------------------------------------------

  /**
   * The web service refused the current session's token (it no longer knows the session, for one):
   * the session is renewed once. When the renewal fails, or the service refuses the token it gave
   * too, the session ends on this computer and the sign-in screen asks for the password of the same
   * address. A token the session no longer holds changes nothing: its session was renewed or ended.
   */
  async #refused(token: string): Promise<void> {
    const session = this.session;
    if (!session || session.access_token !== token || this.#renewing) return;
    this.#renewing = true;
    try {
      if (token !== this.#renewedTo) {
        const renewed = await this.#inputs.api.refreshSession().then(
          ({ data, error }) => (error ? null : data.session),
          () => null,
        );
        if (renewed) {
          this.#renewedTo = renewed.access_token;
          return;
        }
      }
      if (this.session !== session) return;
      // Ended here with no request: a sign-out through the client would try to renew the token first.
      this.#inputs.api.forgetSession();
      this.#ended();
    } finally {
      this.#renewing = false;
    }
  }

  #storeSession(session: Session | null): void {
    const was = this.session;
    if (session === was) return;
    const user = session?.user?.id ?? null;
    if (user !== null) this.#lastUser = user;
    if (!session) {
      this.#account++;
      this.change({ session });
    } else if (was && user !== (was.user?.id ?? null)) {
      // Another account without a sign-out between: it starts as a sign-in does, from its own start
      // state, never in the mode the previous account left.
      this.#account++;
      this.#inputs.place.changeMode({ name: 'boot' });
      this.change({ session });
    } else {
      this.change({ session });
    }
    this.#followPermission();
    const load = ++this.#loads;
    if (!session) {
      this.change({ profile: null, stillToken: null });
      const email = was?.user?.email;
      if (email) this.#inputs.keepAddress?.(email);
      return;
    }
    const { api } = this.#inputs;
    accessToken(api, session)
      .then(fetchProfile)
      .then(
        (profile) => load === this.#loads && this.change({ profile }),
        () => load === this.#loads && this.change({ profile: null }),
      );
    accessToken(api, session).then(
      (stillToken) => load === this.#loads && this.change({ stillToken }),
      () => load === this.#loads && this.change({ stillToken: null }),
    );
  }
}
