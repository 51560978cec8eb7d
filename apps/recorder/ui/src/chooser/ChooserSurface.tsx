// The chooser window's page: the capturable windows for the artwork it was opened for, and the
// choice sent to the main window. The main window records; this window only reports and closes.

import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { closeWindow, emitTo, executable, hasBridge, subscribe, type CaptureWindow, type ChooserSession } from '../bridge';
import { ArtworkStill } from '../art/ArtworkStill';
import { hazeHues } from '../art/haze';
import { Icon, keepFocus, keepFocusInView, LiveRegion, Tooltip } from '../components';
import { errorText } from '../errors';
import { WindowGrid } from '../picker/WindowGrid';
import { isRememberedWindow, orderWindows, preselectWindow } from '../picker/windows';
import type { RememberedWindow } from '../storage';
import { PREVIEW_SESSION, PREVIEW_WINDOWS } from './fixtures';

const LIST_FAILED = 'The windows could not be listed.';
const INPUT_NOTE =
  'Lets Tavrin see whether another program is sending mouse or keyboard input while you record. Without it, that check is skipped and the clip says so.';

function rememberedOf(session: ChooserSession | null): RememberedWindow | null {
  return session?.rememberedApp ? { app: session.rememberedApp, title: session.rememberedTitle ?? '' } : null;
}

async function askInput(cmd: 'input_access_granted' | 'request_input_access', onFailure: boolean): Promise<boolean> {
  try {
    return (await executable[cmd]()) === true;
  } catch {
    return onFailure;
  }
}

export function ChooserSurface({ preview }: { preview: boolean }) {
  const [session, setSession] = useState<ChooserSession | null>(preview ? PREVIEW_SESSION : null);
  const [windows, setWindows] = useState<readonly CaptureWindow[]>(preview ? PREVIEW_WINDOWS : []);
  const [selectedId, setSelectedId] = useState<number | null>(preview ? (PREVIEW_WINDOWS[0]?.id ?? null) : null);
  const [remember, setRemember] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [inputAccess, setInputAccess] = useState(true);
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;

  const load = useCallback(
    async (keep: boolean) => {
      if (preview) return;
      setBusy(true);
      setError('');
      try {
        setInputAccess(await askInput('input_access_granted', true));
        const stored = await executable.chooser_session();
        setSession(stored);
        const listed = await executable.list_windows();
        setWindows(listed);
        const previous = selectedRef.current;
        const kept = keep && previous !== null && listed.some((w) => w.id === previous);
        setSelectedId(kept ? previous : preselectWindow(listed, rememberedOf(stored)));
      } catch (reason) {
        setError(errorText(reason, LIST_FAILED));
      } finally {
        setBusy(false);
      }
    },
    [preview],
  );

  // Escape cancels, as Cancel does.
  useEffect(() => {
    keepFocus();
    keepFocusInView();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
      event.preventDefault();
      if (!preview) void closeWindow();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [preview]);

  useEffect(() => {
    if (preview) return;
    void load(false);
    return subscribe('chooser-refresh', () => void load(true));
  }, [preview, load]);

  const remembered = rememberedOf(session);
  const ordered = orderWindows(windows, remembered);
  const selected = ordered.find((w) => w.id === selectedId) ?? null;
  const artworkId = session?.artworkId || 'artwork';
  const title = session?.title || 'Artwork';
  const [hueA, hueB] = hazeHues(artworkId);

  const confirm = async (window: CaptureWindow | null) => {
    if (preview || !hasBridge() || !session || !window) return;
    await emitTo('main', 'chooser-confirm', {
      artworkId: session.artworkId,
      title: session.title,
      window,
      showsCursor: true,
      microphone: false,
      systemAudio: false,
      remember,
      select: session.select,
    }).catch(() => {});
    await closeWindow();
  };

  return (
    <main className="pkx" style={{ '--ga': hueA, '--gb2': hueB } as CSSProperties}>
      <header className="top" data-drag-region="">
        <span className="th">
          <ArtworkStill path={null} token={null} seed={artworkId} />
        </span>
        <h1 className="ellipsis" data-drag-region="">
          {title}
        </h1>
        <Tooltip text="Refresh the list." place="below" align="end">
          <button type="button" className="b ghost ib sm" aria-label="Refresh" disabled={busy} onClick={() => void load(true)}>
            <Icon name="refresh" />
          </button>
        </Tooltip>
      </header>
      <p className="picker-instruction">Choose a window to record.</p>
      <LiveRegion assertive>{error !== '' && <p className="error" key={error}>{error}</p>}</LiveRegion>
      <WindowGrid
        look="chooser"
        windows={ordered}
        selectedId={selectedId}
        busy={busy}
        onSelect={(w) => setSelectedId(w.id)}
        onChoose={(w) => void confirm(w)}
        badge={(w) =>
          isRememberedWindow(w, remembered)
            ? {
                text: 'Last used for this artwork',
                node: (
                  <span className="rem" aria-hidden="true">
                    <Icon name="pin" className="s" />
                  </span>
                ),
              }
            : null
        }
      />
      <footer className="pbar">
        <Tooltip text="Use this window next time for this artwork.">
          <button
            type="button"
            className={remember ? 'tgb remember-window on' : 'tgb remember-window'}
            role="switch"
            aria-checked={remember}
            aria-label="Remember this window for the artwork"
            onClick={() => setRemember((on) => !on)}
          >
            <Icon name="pin" className="s" />
            Remember window
          </button>
        </Tooltip>
        {!inputAccess && (
          <Tooltip text={INPUT_NOTE}>
            <button
              type="button"
              className="b ghost sm"
              onClick={async () => setInputAccess(await askInput('request_input_access', false))}
            >
              Allow input check
            </button>
          </Tooltip>
        )}
        <span className="sp" />
        <button type="button" className="b ghost" onClick={() => !preview && void closeWindow()}>
          Cancel
        </button>
        <Tooltip text={session?.select ? 'Use this window for the new artwork.' : 'Record this window.'}>
          <button type="button" className="b p" disabled={busy || !selected} onClick={() => void confirm(selected)}>
            {session?.select ? (
              'Select'
            ) : (
              <>
                <span className="rd" />
                Record
              </>
            )}
          </button>
        </Tooltip>
      </footer>
    </main>
  );
}
