// The flows of artwork management in the shell: opening an artwork or the settings, creating,
// renaming and trashing an artwork, revealing its recordings, with the menus and dialogs they open.

import { useCallback, useEffect, useState } from 'react';
import { openSitePage, revealRecording } from '../bridge';
import { errorText } from '../errors';
import type { ShellActions, ShellLayers } from '../shell/ShellContext';
import type { AuthApi } from '../web/auth';
import { accessToken, patchArtworkTitle, postArtwork, postArtworkTrash } from '../web/client';
import type { Library } from './useLibrary';
import type { PanelStatus } from './usePanelStatus';
import type { Recording } from './useRecording';
import type { StartState } from './useStartState';
import type { ModeName } from '../model/modes';

const CREATE_FAILED = 'The artwork could not be created.';
const RENAME_FAILED = 'The title could not be saved.';
const TRASH_FAILED = 'The artwork could not be moved to trash.';
const REVEAL_FAILED = 'The recordings folder could not be opened.';
const NO_LOCAL_CLIPS = 'No recordings on this computer yet';

/** The navigation flows change the mode except while a recording runs or a stopped clip waits. */
function inShellMode(name: ModeName): boolean {
  return name !== 'recording' && name !== 'stopped';
}

export type Place = 'artwork' | 'settings';

export interface ArtworkFlowInputs {
  api: AuthApi;
  status: PanelStatus;
  start: StartState;
  library: Library;
  recording: Recording;
  /** Whether an update installs now: creating and trashing wait until it has ended. */
  updating: () => boolean;
}

export function useArtworkFlows({ api, status, start, library, recording, updating }: ArtworkFlowInputs) {
  const [place, setPlace] = useState<Place>('artwork');
  const [query, setQuery] = useState('');
  const [creating, setCreating] = useState(false);
  const [newTitle, setNewTitle] = useState('');
  const [trashId, setTrashId] = useState<string | null>(null);
  const [moreOpen, setMoreOpen] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [highlightPath, setHighlightPath] = useState<string | null>(null);
  // The clip picked on the artwork page; another artwork opened starts without one.
  const [pickedKey, setPickedKey] = useState<string | null>(null);
  const { changeMode, modeNow, sessionNow } = start;

  /** Shows an artwork's page; the mode follows unless a recording runs or a stopped clip waits. */
  const show = (id: string, title: string) => {
    library.select(id);
    setPlace('artwork');
    setMoreOpen(false);
    setRenaming(false);
    if (inShellMode(modeNow().name)) changeMode({ name: 'takes', artworkId: id, title });
  };

  const openArtwork = (id: string, title: string, highlight: string | null = null) => {
    setTrashId(null);
    setHighlightPath(highlight);
    setPickedKey(null);
    show(id, title);
  };

  const openSettings = () => {
    setPlace('settings');
    setMoreOpen(false);
    setRenaming(false);
    if (inShellMode(modeNow().name)) changeMode({ name: 'settings' });
  };

  const startNew = () => {
    if (recording.isRecording() || updating()) return;
    status.setError('');
    setTrashId(null);
    setCreating(true);
  };

  const create = async () => {
    const title = newTitle.trim();
    const forSession = sessionNow();
    if (title === '' || recording.isRecording() || updating() || !forSession) return;
    await status.busyAction(CREATE_FAILED, async () => {
      const artwork = await accessToken(api, forSession).then((token) => postArtwork(token, title));
      library.add(artwork);
      setCreating(false);
      setNewTitle('');
      show(artwork.id, artwork.title);
    });
  };

  const rename = async (id: string, slug: string, title: string): Promise<boolean> => {
    const forSession = sessionNow();
    if (!forSession || slug === '') {
      status.setError(RENAME_FAILED);
      return false;
    }
    return status.busyAction(RENAME_FAILED, async () => {
      const answer = await accessToken(api, forSession).then((token) => patchArtworkTitle(token, slug, title));
      library.retitle(id, answer.title);
      const shown = modeNow();
      if ((shown.name === 'takes' || shown.name === 'stopped') && shown.artworkId === id) {
        changeMode({ ...shown, title: answer.title });
      }
      recording.retitle(id, answer.title);
    });
  };

  const trash = async () => {
    const id = trashId;
    const forSession = sessionNow();
    if (id === null || !forSession || updating()) return;
    // The next artwork is taken from the order as it stood before the removal.
    const next = library.recent.find((a) => a.id !== id) ?? null;
    await status.busyAction(TRASH_FAILED, async () => {
      await accessToken(api, forSession).then((token) => postArtworkTrash(token, id));
      library.remove(id);
      setTrashId(null);
      library.select(next?.id ?? null);
      setPlace('artwork');
      if (inShellMode(modeNow().name)) {
        changeMode(next ? { name: 'takes', artworkId: next.id, title: next.title } : { name: 'home' });
      }
    });
  };

  /** Reveals a clip, or the newest local clip of the selected artwork. */
  const reveal = (path: string | null) => {
    setMoreOpen(false);
    status.setError('');
    const selected = library.selectedNow();
    const items = path || selected === null ? [] : library.summaryOf(selected).items;
    const target = path || ([...items].reverse().find((c) => c.path)?.path ?? null);
    if (!target) {
      status.showToast(NO_LOCAL_CLIPS);
      return;
    }
    revealRecording(target).catch((reason: unknown) => status.setError(errorText(reason, REVEAL_FAILED)));
  };

  // A clip just added is brought into view on the artwork page.
  useEffect(() => {
    if (place !== 'artwork' || highlightPath === null) return;
    document.querySelector('[data-fresh="true"]')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [place, highlightPath, library.takes]);

  // Stable: the shell's outside-click listener of the More menu depends on it.
  const toggleMore = useCallback(() => setMoreOpen((open) => !open), []);

  const actions: ShellActions = {
    query: setQuery,
    openArtwork,
    openSettings,
    startNew,
    newTitle: setNewTitle,
    create: () => void create(),
    closeNew: () => setCreating(false),
    more: toggleMore,
    renameStart: () => {
      setMoreOpen(false);
      setRenaming(true);
    },
    rename,
    renameEnd: () => setRenaming(false),
    trashAsk: (id) => {
      setMoreOpen(false);
      setTrashId(id);
    },
    trash: () => void trash(),
    closeTrash: () => setTrashId(null),
    openWeb: (id) => {
      setMoreOpen(false);
      void openSitePage(`/library/${id}`);
    },
    reveal,
  };
  const layers: ShellLayers = { query, moreOpen, renaming, trashId, creating, newTitle };

  return {
    place,
    setPlace,
    highlightPath,
    setHighlightPath,
    pickedKey,
    setPickedKey,
    layers,
    actions,
    closeMore: () => setMoreOpen(false),
  };
}

export type ArtworkFlows = ReturnType<typeof useArtworkFlows>;
