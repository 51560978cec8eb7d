// The main window's panel: the owner of the page's state. It holds the start-up (the stored session,
// the session subscription and the start state), the boot, sign-in and permission screens, the
// library (its loading, order and selection), the flows of artwork management, the toast and the
// panel's Escape key; the studio shell shows the shell modes.

import type { Session } from '@supabase/supabase-js';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, openSitePage, subscribe, type CurrentRecording, type TakeEntry } from '../bridge';
import { closeFirstOpen, type EscapeStep } from '../components';
import { errorText } from '../errors';
import { artworkProblem, mergeClips, type ClipSummary } from '../library/clips';
import { followSelection, LatestOnly, orderArtworks, takesByArtwork } from '../library/order';
import { StudioShell } from '../shell/StudioShell';
import { accessToken, fetchLibrary, patchArtworkTitle, postArtwork, postArtworkTrash, type LibraryArtwork } from '../web/client';
import { BootScreen } from '../screens/BootScreen';
import { PermissionScreen } from '../screens/PermissionScreen';
import { SignInScreen } from '../screens/SignInScreen';
import { accountFields, sendResetMail, submitSignIn, submitSignOut, type SignInForm } from '../web/auth';
import { auth } from '../web/signin-client';
import { useSessionLoads } from '../web/useSessionLoads';
import { applyProgress, type WorkGauge } from './gauge';
import { isShellMode, type Mode } from './modes';
import { SettingsPlaceholder } from './SettingsPlaceholder';
import { usePermissionPoll } from './usePermissionPoll';

/** Answers of the executable that count as "no" when the question itself fails. */
async function currentRecording(): Promise<CurrentRecording | null> {
  try {
    return await invoke('current_recording');
  } catch {
    return null;
  }
}

async function screenAccess(ask: 'screen_access_granted' | 'request_screen_access'): Promise<boolean> {
  try {
    return (await invoke(ask)) === true;
  } catch {
    return false;
  }
}

function openWindow(): void {
  invoke('open_window').catch(() => {});
}

/** The navigation flows change the mode except while a recording runs or a stopped clip waits. */
function inShellMode(name: Mode['name']): boolean {
  return name !== 'recording' && name !== 'stopped';
}

const TOAST_MS = 2400;
const CLOCK_MS = 250;

const LIBRARY_FAILED = 'The library could not be opened.';
const CREATE_FAILED = 'The artwork could not be created.';
const RENAME_FAILED = 'The title could not be saved.';
const TRASH_FAILED = 'The artwork could not be moved to trash.';
const REVEAL_FAILED = 'The recordings folder could not be opened.';
const NO_LOCAL_CLIPS = 'No recordings on this computer yet';

/** Elapsed recording time in milliseconds: paused time left out, a running pause counted up to `at`. */
function elapsedOf(rec: CurrentRecording, now: number): number {
  const pausedNow = rec.pausedAt !== null ? Math.max(0, now - rec.pausedAt) : 0;
  return Math.max(0, now - rec.startedAt - rec.pausedMs - pausedNow);
}

export function MainPanel() {
  const api = useMemo(auth, []);
  const [session, setSession] = useState<Session | null>(null);
  const [mode, setMode] = useState<Mode>({ name: 'boot' });
  const [rec, setRec] = useState<CurrentRecording | null>(null);
  const [selectedArtworkId, setSelectedArtworkId] = useState<string | null>(null);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [recheckFailed, setRecheckFailed] = useState(false);
  const [artworks, setArtworks] = useState<LibraryArtwork[]>([]);
  const [takes, setTakes] = useState<TakeEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [place, setPlace] = useState<'artwork' | 'settings'>('artwork');
  const [query, setQuery] = useState('');
  const [creating, setCreating] = useState(false);
  const [newTitle, setNewTitle] = useState('');
  const [trashId, setTrashId] = useState<string | null>(null);
  const [moreOpen, setMoreOpen] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [toast, setToast] = useState({ text: '', serial: 0 });
  const [now, setNow] = useState(() => Date.now());
  const [work, setWorkState] = useState<WorkGauge | null>(null);
  const [highlightPath, setHighlightPath] = useState<string | null>(null);
  const { profile, stillToken } = useSessionLoads(api, session);

  // Current values for handlers that outlive a render (the session subscription, the flows after
  // their waits).
  const current = useRef({ mode, rec, session, artworks, selectedArtworkId, busy });
  current.current = { mode, rec, session, artworks, selectedArtworkId, busy };
  const resolving = useRef(false);
  const libraryLoads = useRef(new LatestOnly());
  const libraryUser = useRef<string | null>(null);
  // The gauge's mirror: progress events that arrive before the next render still find the gauge.
  const workMirror = useRef<WorkGauge | null>(null);
  const setWork = useCallback((next: WorkGauge | null) => {
    workMirror.current = next;
    setWorkState(next);
  }, []);

  useEffect(
    () =>
      subscribe('recorder-progress', (event) => {
        const next = applyProgress(workMirror.current, event, Date.now());
        if (next) setWork(next);
      }),
    [setWork],
  );

  // The mode is also written into the current values at once, so that a second start-state question
  // arriving before the next render sees where the first one went.
  const changeMode = useCallback((next: Mode) => {
    current.current.mode = next;
    setMode(next);
  }, []);

  /** Decides where a signed-in user starts: an adopted recording, the shell, or the permission screen. */
  const resolveStartState = useCallback(async () => {
    // The subscription's first event and the stored-session read both ask; one answer is enough.
    if (resolving.current) return;
    const from = current.current.mode.name;
    if (from !== 'boot' && from !== 'signed-out') return;
    resolving.current = true;
    try {
      const recording = await currentRecording();
      if (!current.current.session) return; // signed out meanwhile
      if (recording) {
        setRec(recording);
        setSelectedArtworkId(recording.artworkId);
        changeMode({ name: 'recording' });
        openWindow();
        return;
      }
      const granted = await screenAccess('screen_access_granted');
      if (!current.current.session) return;
      if (granted) {
        changeMode({ name: 'home' });
      } else {
        changeMode({ name: 'permission' });
        openWindow();
      }
    } finally {
      resolving.current = false;
    }
  }, [changeMode]);

  useEffect(() => {
    let live = true;
    api.getSession().then(
      ({ data }) => {
        if (!live) return;
        const stored = data.session;
        current.current.session = stored;
        setSession(stored);
        if (!stored) {
          changeMode({ name: 'signed-out' });
          openWindow();
        } else {
          void resolveStartState();
        }
      },
      () => {
        if (!live) return;
        changeMode({ name: 'signed-out' });
        openWindow();
      },
    );
    const { data } = api.onAuthStateChange((_event, next) => {
      if (!live) return;
      current.current.session = next;
      setSession(next);
      if (!next) {
        // A load still under way belongs to the session that ended.
        libraryLoads.current.cancel();
        changeMode({ name: 'signed-out' });
        return;
      }
      // Deferred: the sign-in client must not be re-entered from inside its own callback.
      setTimeout(() => void resolveStartState(), 0);
    });
    return () => {
      live = false;
      data.subscription.unsubscribe();
    };
  }, [api, changeMode, resolveStartState]);

  const toHome = useCallback(() => {
    setRecheckFailed(false);
    if (current.current.mode.name === 'permission') changeMode({ name: 'home' });
  }, [changeMode]);

  usePermissionPoll(mode.name === 'permission' && session !== null, toHome);

  // ---- the library -----------------------------------------------------------------------------

  // The lists of one account are never shown to another: a different user's session starts from an
  // empty library.
  const userId = session?.user?.id ?? null;
  useEffect(() => {
    if (userId === null || userId === libraryUser.current) return;
    if (libraryUser.current !== null) {
      libraryLoads.current.cancel();
      setArtworks([]);
      setTakes([]);
      setSelectedArtworkId(null);
      setLoaded(false);
    }
    libraryUser.current = userId;
  }, [userId]);

  /** Loads the library and the local takes together; only the latest-started load is applied. */
  const loadLibrary = useCallback(async () => {
    const forSession = current.current.session;
    if (!forSession) return;
    const ticket = libraryLoads.current.begin();
    try {
      const [library, local] = await Promise.all([
        accessToken(api, forSession).then(fetchLibrary),
        invoke('list_takes', {}),
      ]);
      if (!libraryLoads.current.isLatest(ticket)) return;
      setArtworks(library);
      setTakes(local);
    } catch (reason) {
      if (!libraryLoads.current.isLatest(ticket)) return;
      setError(errorText(reason, LIBRARY_FAILED));
    }
    setLoaded(true);
  }, [api]);

  const hasSession = session !== null;
  useEffect(() => {
    if (!hasSession) return;
    if (mode.name === 'home' || (mode.name === 'recording' && !loaded)) void loadLibrary();
  }, [session, hasSession, mode.name, loaded, loadLibrary]);

  const groups = useMemo(() => takesByArtwork(takes), [takes]);
  const summaries = useMemo(() => {
    const map = new Map<string, ClipSummary>();
    for (const artwork of artworks) map.set(artwork.id, mergeClips(artwork, groups.get(artwork.id) ?? []));
    return map;
  }, [artworks, groups]);
  const summaryOf = useCallback(
    (id: string) => summaries.get(id) ?? mergeClips(null, groups.get(id) ?? []),
    [summaries, groups],
  );
  const recent = useMemo(() => orderArtworks(artworks, summaryOf), [artworks, summaryOf]);
  const sending = useCallback((_id: string) => false, []);
  const problem = useCallback((artwork: LibraryArtwork) => artworkProblem(null, summaryOf(artwork.id)), [summaryOf]);

  useEffect(() => {
    setSelectedArtworkId((selected) => followSelection(selected, artworks, recent));
  }, [artworks, recent]);

  // ---- timers ----------------------------------------------------------------------------------

  const showToast = useCallback((text: string) => setToast((t) => ({ text, serial: t.serial + 1 })), []);
  useEffect(() => {
    if (toast.text === '') return;
    const timer = setTimeout(() => setToast((t) => ({ ...t, text: '' })), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const ticking = rec !== null && rec.pausedAt === null;
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, [ticking]);

  // ---- flows of the library --------------------------------------------------------------------

  const openArtwork = useCallback(
    (id: string, title: string, highlight: string | null = null) => {
      setTrashId(null);
      setHighlightPath(highlight);
      setSelectedArtworkId(id);
      setPlace('artwork');
      setMoreOpen(false);
      setRenaming(false);
      if (inShellMode(current.current.mode.name)) changeMode({ name: 'takes', artworkId: id, title });
    },
    [changeMode],
  );

  const openSettings = useCallback(() => {
    setPlace('settings');
    setMoreOpen(false);
    setRenaming(false);
    if (inShellMode(current.current.mode.name)) changeMode({ name: 'settings' });
  }, [changeMode]);

  const startNew = useCallback(() => {
    if (current.current.rec) return;
    setError('');
    setTrashId(null);
    setCreating(true);
  }, []);

  const createArtwork = useCallback(async () => {
    const title = newTitle.trim();
    if (title === '' || current.current.rec || current.current.busy) return;
    setError('');
    const forSession = current.current.session;
    if (!forSession) return;
    current.current.busy = true;
    setBusy(true);
    try {
      const artwork = await accessToken(api, forSession).then((token) => postArtwork(token, title));
      setArtworks((list) => [artwork, ...list.filter((a) => a.id !== artwork.id)]);
      setCreating(false);
      setNewTitle('');
      setSelectedArtworkId(artwork.id);
      setPlace('artwork');
      setRenaming(false);
      setMoreOpen(false);
      if (inShellMode(current.current.mode.name)) {
        changeMode({ name: 'takes', artworkId: artwork.id, title: artwork.title });
      }
    } catch (reason) {
      setError(errorText(reason, CREATE_FAILED));
    } finally {
      current.current.busy = false;
      setBusy(false);
    }
  }, [api, newTitle, changeMode]);

  const renameArtwork = useCallback(
    async (id: string, slug: string, title: string): Promise<boolean> => {
      const forSession = current.current.session;
      if (!forSession || slug === '') {
        setError(RENAME_FAILED);
        return false;
      }
      if (current.current.busy) return false;
      current.current.busy = true;
      setBusy(true);
      setError('');
      try {
        const answer = await accessToken(api, forSession).then((token) => patchArtworkTitle(token, slug, title));
        const next = answer.title;
        setArtworks((list) => list.map((a) => (a.id === id ? { ...a, title: next } : a)));
        const shown = current.current.mode;
        if ((shown.name === 'takes' || shown.name === 'stopped') && shown.artworkId === id) {
          changeMode({ ...shown, title: next });
        }
        setRec((r) => (r && r.artworkId === id ? { ...r, title: next } : r));
        return true;
      } catch (reason) {
        setError(errorText(reason, RENAME_FAILED));
        return false;
      } finally {
        current.current.busy = false;
        setBusy(false);
      }
    },
    [api, changeMode],
  );

  const trashArtwork = useCallback(async () => {
    const id = trashId;
    const forSession = current.current.session;
    if (id === null || !forSession || current.current.busy) return;
    current.current.busy = true;
    setBusy(true);
    setError('');
    // The next artwork is taken from the order as it stood before the removal.
    const next = recent.find((a) => a.id !== id) ?? null;
    try {
      await accessToken(api, forSession).then((token) => postArtworkTrash(token, id));
      setArtworks((list) => list.filter((a) => a.id !== id));
      setTrashId(null);
      setSelectedArtworkId(next?.id ?? null);
      setPlace('artwork');
      if (inShellMode(current.current.mode.name)) {
        changeMode(next ? { name: 'takes', artworkId: next.id, title: next.title } : { name: 'home' });
      }
    } catch (reason) {
      setError(errorText(reason, TRASH_FAILED));
    } finally {
      current.current.busy = false;
      setBusy(false);
    }
  }, [api, trashId, recent, changeMode]);

  const reveal = useCallback(
    (path: string | null) => {
      setMoreOpen(false);
      let target = path;
      if (!target) {
        const selected = current.current.selectedArtworkId;
        const items = selected === null ? [] : summaryOf(selected).items;
        target = [...items].reverse().find((c) => c.path)?.path ?? null;
      }
      if (!target) {
        showToast(NO_LOCAL_CLIPS);
        return;
      }
      invoke('reveal_recording', { path: target }).catch((reason: unknown) => setError(errorText(reason, REVEAL_FAILED)));
    },
    [summaryOf, showToast],
  );

  // A clip just added is brought into view on the artwork page.
  useEffect(() => {
    if (place !== 'artwork' || highlightPath === null) return;
    document.querySelector('[data-fresh="true"]')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [place, highlightPath, takes]);

  const toggleMore = useCallback(() => setMoreOpen((open) => !open), []);

  // ---- the Escape key --------------------------------------------------------------------------

  // One handler, ahead of every other, closes the first open layer (the picker and the discard
  // dialog join this list with the recording flows).
  const escapeSteps = useRef<readonly EscapeStep[]>([]);
  escapeSteps.current = [
    [creating, () => setCreating(false)],
    [trashId !== null, () => setTrashId(null)],
    [moreOpen, () => setMoreOpen(false)],
    [renaming, () => setRenaming(false)],
  ];
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => void closeFirstOpen(event, escapeSteps.current);
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const form: SignInForm = {
    email,
    password,
    setBusy,
    setError,
    setNotice,
    setEmail,
    setPassword,
  };

  const account = accountFields(session, profile);
  const shell = isShellMode(mode);

  let content;
  if (mode.name === 'boot') {
    content = <BootScreen />;
  } else if (!session) {
    // Without a session the sign-in screen shows, whatever the mode says.
    content = (
      <>
        <SignInScreen
          email={email}
          password={password}
          showPassword={showPassword}
          busy={busy}
          error={error}
          notice={notice}
          onEmail={setEmail}
          onPassword={setPassword}
          onToggleShow={() => setShowPassword((shown) => !shown)}
          onSubmit={() => void submitSignIn(api, form)}
          onForgot={() => void sendResetMail(api, form)}
          onSignUp={() => void openSitePage('/signup')}
        />
      </>
    );
  } else if (mode.name === 'permission') {
    content = (
      <PermissionScreen
        error={error}
        recheckFailed={recheckFailed}
        onAllow={async () => {
          setError('');
          if (await screenAccess('request_screen_access')) toHome();
        }}
        onCheckAgain={async () => {
          setError('');
          if (await screenAccess('screen_access_granted')) toHome();
          else setRecheckFailed(true);
        }}
        onOpenSettings={() => invoke('open_screen_settings').catch(() => {})}
        onRelaunch={() => invoke('relaunch').catch(() => {})}
      />
    );
  } else {
    const stopped = mode.name === 'stopped' ? { artworkId: mode.artworkId } : null;
    content = (
      <StudioShell
        place={place}
        artworks={artworks}
        recent={recent}
        summaryOf={summaryOf}
        sending={sending}
        problem={problem}
        selectedId={selectedArtworkId}
        query={query}
        account={account}
        rec={rec ? { artworkId: rec.artworkId, paused: rec.pausedAt !== null, elapsed: elapsedOf(rec, now) } : null}
        work={work}
        stopped={stopped}
        stillToken={stillToken}
        busy={busy}
        error={error}
        toast={toast.text}
        moreOpen={moreOpen}
        renaming={renaming}
        trashId={trashId}
        creating={creating}
        newTitle={newTitle}
        loaded={loaded}
        updateAvailable={false}
        settings={
          <SettingsPlaceholder
            account={account}
            busy={busy}
            onSignOut={() => void submitSignOut(api, false, () => setError(''))}
          />
        }
        onQuery={setQuery}
        onOpenArtwork={openArtwork}
        onOpenSettings={openSettings}
        onStartNew={startNew}
        onNewTitle={setNewTitle}
        onCreate={() => void createArtwork()}
        onCloseNew={() => setCreating(false)}
        onMore={toggleMore}
        onRenameStart={() => {
          setMoreOpen(false);
          setRenaming(true);
        }}
        onRename={renameArtwork}
        onRenameEnd={() => setRenaming(false)}
        onTrashAsk={(id) => {
          setMoreOpen(false);
          setTrashId(id);
        }}
        onTrash={() => void trashArtwork()}
        onCloseTrash={() => setTrashId(null)}
        onOpenWeb={(id) => {
          setMoreOpen(false);
          void openSitePage(`/library/${id}`);
        }}
        onReveal={reveal}
      />
    );
  }

  return (
    <main className={shell && session ? 'app player' : 'app'} data-mode={mode.name}>
      {content}
    </main>
  );
}
