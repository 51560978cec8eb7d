// The bar for the artwork that records, saves or awaits a decision, while its page is not shown.

import { windowLabel } from '../artwork/view';
import { activeArtworkId, activityOf } from '../model/activity';
import { ActiveBar } from '../recording/ActiveBar';
import { useActivity, useBusy, useDecision, useLibrary, usePanel, usePlace, useRec, useSession, useWindows } from '../stores/hooks';

export function ActiveArtworkBar() {
  const { recording, artworkActions, layers } = usePanel();
  const library = useLibrary();
  const { place, selectedId } = usePlace();
  const activity = useActivity();
  const rec = useRec();
  const windows = useWindows();
  const { stillToken } = useSession();
  const busy = useBusy();
  const id = activeArtworkId(activity);
  const decision = useDecision(id ?? '');
  const artwork = id === null ? null : (library.artworks.find((a) => a.id === id) ?? null);
  if (!artwork || (place === 'artwork' && selectedId === artwork.id)) return null;
  return (
    <ActiveBar
      artwork={artwork}
      {...activityOf(activity, artwork.id)}
      app={windowLabel(artwork.id, { rec, ...windows }).app}
      stillToken={stillToken}
      busy={busy}
      decision={decision}
      onPause={() => void recording.togglePause()}
      onStop={recording.stop}
      onDiscardAsk={layers.askDiscard}
      onKeep={recording.keep}
      onSyncStopped={recording.syncStopped}
      onOpen={() => artworkActions.open(artwork.id, artwork.title)}
    />
  );
}
