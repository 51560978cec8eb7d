// The selected artwork's page: its header and More menu, the preview of the window it records, the
// recording controls and its clips. Every action goes back to the panel.

import { useRef } from 'react';
import { ArtworkStill, ArtworkThumb } from '../art/ArtworkStill';
import { RecordedScreen, WindowFrame } from '../art/LivePictures';
import { Icon, menuKeys, usePopover } from '../components';
import { clipCountText, type QualityId } from '../format';
import type { ClipSummary } from '../library/clips';
import type { WorkGauge } from '../model/gauge';
import type { LibraryArtwork } from '../web/client';
import { ClipStrip } from './ClipStrip';
import { FadePresence } from './Fades';
import { LastGauge } from './ProgressGauge';
import { RecordingRail, type RailActions } from './RecordingRail';
import { RenameForm } from './RenameForm';
import { pageView, type RecView, type StoppedView, type WindowLabel } from './view';

export interface ArtworkPageProps extends RailActions {
  artwork: LibraryArtwork;
  summary: ClipSummary;
  sending: boolean;
  problem: string | null;
  /** The recording, gauge and stopped clip, each only when it belongs to this artwork. */
  rec: RecView | null;
  work: WorkGauge | null;
  stopped: StoppedView | null;
  quality: QualityId;
  otherTake: boolean;
  windowLabel: WindowLabel;
  stillToken: string | null;
  busy: boolean;
  recordLocked: boolean;
  moreOpen: boolean;
  renaming: boolean;
  pickedKey: string | null;
  highlightPath: string | null;
  now: number;
  onMore: () => void;
  onRename: () => void;
  onRenameSave: (title: string) => Promise<boolean>;
  onRenameCancel: () => void;
  onOpenWeb: () => void;
  onReveal: (path: string | null) => void;
  onTrashAsk: () => void;
  onPickSegment: (key: string | null) => void;
  onRemove: (path: string) => void;
}

function MoreMenu(props: ArtworkPageProps & { takeHere: boolean }) {
  const wrapper = useRef<HTMLDivElement>(null);
  usePopover(wrapper, props.moreOpen ? props.onMore : null);
  return (
    <div className="pwrap" ref={wrapper} onKeyDown={(event) => menuKeys(event, props.moreOpen, props.onMore)}>
      <button type="button" className="btn ghost sm" aria-label="More" aria-haspopup="menu" aria-expanded={props.moreOpen} onClick={props.onMore}>
        <Icon name="more" />
      </button>
      {props.moreOpen && (
        <div className="pop" role="menu">
          <button type="button" role="menuitem" className="mi" onClick={props.onOpenWeb}>
            <Icon name="ext" className="s" />
            Open on the web
          </button>
          <button type="button" role="menuitem" className="mi" onClick={props.onRename}>
            <Icon name="edit" className="s" />
            Rename
          </button>
          <button type="button" role="menuitem" className="mi" onClick={() => props.onReveal(null)}>
            <Icon name="folder" className="s" />
            Show recordings folder
          </button>
          <div className="sep" role="separator" />
          <button type="button" role="menuitem" className="mi dng" disabled={props.busy || props.takeHere} onClick={props.onTrashAsk}>
            <Icon name="trash" className="s" />
            Move to Trash
          </button>
        </div>
      )}
    </div>
  );
}

export function ArtworkPage(props: ArtworkPageProps) {
  const { artwork, rec, work, stopped, windowLabel: label } = props;
  const view = pageView({ summary: props.summary, rec, work, stopped, sending: props.sending, problem: props.problem });
  const still = <ArtworkStill path={artwork.imagePath} token={props.stillToken} seed={artwork.id} />;
  const fallback = label.chosen ? <WindowFrame key={artwork.id} app={label.app} doc={label.doc} shot={label.shot} /> : still;

  return (
    <section className="art-page">
      <header className="tkhead" data-drag-region="">
        <ArtworkThumb artwork={artwork} token={props.stillToken} size="xs" />
        <div className="tkt" data-drag-region="">
          {props.renaming ? (
            <RenameForm title={artwork.title} busy={props.busy} onRename={props.onRenameSave} onCancel={props.onRenameCancel} />
          ) : (
            <>
              <h1 className="ttl ell">{artwork.title}</h1>
              <p className="sub">{`Unpublished · ${clipCountText(view.clipTotal)}`}</p>
            </>
          )}
        </div>
        <span className="sp" />
        <span className={`state ${view.stateClass}`} role="status">
          {view.stateWord}
        </span>
        <MoreMenu {...props} takeHere={rec !== null || work !== null || stopped !== null} />
      </header>
      {props.problem && (
        <p className="rail-alert" role="alert">
          {props.problem}
        </p>
      )}
      <div className="dkrow">
        <div className={`dkview ${view.stateClass}`} aria-label={label.chosen ? `${label.app}, ${label.doc}` : label.app}>
          <div className={label.chosen ? 'shot window' : 'shot'}>
            <FadePresence show={view.liveLayer} className="shot-layer fade">
              <RecordedScreen active={rec !== null && !rec.paused} initial={rec?.shot ?? label.shot} fallback={fallback} />
            </FadePresence>
            <FadePresence show={!view.liveLayer} className="shot-layer fade">
              {fallback}
            </FadePresence>
          </div>
          <FadePresence show={view.state === 'rec' && !rec?.paused} className="float-tag fade rise">
            <span className="tag">
              <span className="rd pulse" />
              REC
            </span>
          </FadePresence>
          <FadePresence show={work !== null} className="float-gauge fade rise">
            <LastGauge work={work} />
          </FadePresence>
          <FadePresence show={props.sending && work === null} className="float-bar fade">
            <div className="pbar" aria-hidden="true">
              <i />
            </div>
          </FadePresence>
        </div>
        <RecordingRail
          view={view}
          hasClips={props.summary.items.length > 0}
          paused={rec?.paused ?? false}
          sending={props.sending}
          problem={props.problem !== null}
          busy={props.busy}
          recordLocked={props.recordLocked}
          otherTake={props.otherTake}
          windowLabel={label}
          windowLocked={props.busy || rec !== null || work !== null}
          quality={props.quality}
          onRecord={props.onRecord}
          onPause={props.onPause}
          onStop={props.onStop}
          onKeep={props.onKeep}
          onSyncStopped={props.onSyncStopped}
          onSync={props.onSync}
          onDiscardAsk={props.onDiscardAsk}
          onChangeWindow={props.onChangeWindow}
          onQuality={props.onQuality}
        />
      </div>
      <ClipStrip
        artworkId={artwork.id}
        artworkTitle={artwork.title}
        clips={view.clips}
        live={view.live}
        stateClass={view.stateClass}
        rec={rec}
        work={work}
        stopped={stopped}
        sending={props.sending}
        busy={props.busy}
        recordLocked={props.recordLocked}
        otherTake={props.otherTake}
        pickedKey={props.pickedKey}
        highlightPath={props.highlightPath}
        windowApp={label.app}
        now={props.now}
        onPick={props.onPickSegment}
        onRemove={props.onRemove}
        onReveal={(path) => props.onReveal(path)}
        onRecord={props.onRecord}
      />
    </section>
  );
}
