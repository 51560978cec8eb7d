// What the artwork page shows of one artwork, derived from the panel's stores: its clips, whether it
// syncs or has a problem, the recording, gauge and stopped clip when they are its own, whether
// another artwork's take holds the panel, the window it records from, and the page's view.

import { activeArtworkId, activityOf, type Activity } from '../model/activity';
import { useActivity, useLibrary, useRec, useUpdateLock, useUploads, useWindows } from '../stores/hooks';
import { isSending, isWaiting, problemOf, syncProblem } from '../sync/queue';
import type { ClipSummary } from '../library/clips';
import type { LibraryArtwork } from '../web/client';
import { pageView, windowLabel, type PageView, type WindowLabel } from './view';

export interface ArtworkState extends Activity {
  summary: ClipSummary;
  sending: boolean;
  problem: string | null;
  /** Another artwork records, saves or waits with a stopped clip. */
  otherTake: boolean;
  label: WindowLabel;
  view: PageView;
}

export function useArtworkState(artwork: LibraryArtwork): ArtworkState {
  const id = artwork.id;
  const library = useLibrary();
  const uploads = useUploads();
  const windows = useWindows();
  const running = useRec();
  const all = useActivity();
  const mine = activityOf(all, id);
  const active = activeArtworkId(all);
  const summary = library.summaryOf(id);
  const sending = isSending(uploads, id);
  const problem = problemOf(uploads.records, library.summaryOf, id);
  const locked = useUpdateLock();
  return {
    ...mine,
    summary,
    sending,
    problem,
    otherTake: active !== null && active !== id,
    label: windowLabel(id, { rec: running, ...windows }),
    view: pageView({ summary, ...mine, sending, waiting: isWaiting(uploads, id), problem: syncProblem(uploads.records, library.summaryOf, id), locked }),
  };
}
