// The recording controls beside the preview: the time code, the controls of the moment, the window
// button and the quality menu.

import { useEffect, useId, useRef, useState, type ButtonHTMLAttributes, type ReactNode, type Ref } from 'react';
import { CHOICE, focusChoiceWhenShown, Icon, menuKeys, restOfPress, Tooltip, usePopover, useFresh, useReason, useRetold, useRetoldWith, useSettledPress, type IconName } from '../components';
import { clipCountText, hourlySizeText, QUALITY_PRESETS, qualityPreset, type QualityId } from '../format';
import { useBusy, useDecision, usePanel, useRecordLocked, useRecording, useRecordRefusal, useUpdateLock } from '../stores/hooks';
import { UPDATE_WAIT } from '../updates/text';
import type { LibraryArtwork } from '../web/client';
import { FadeSwap } from './Fades';
import type { ArtworkState } from './useArtworkState';
import type { RailMode } from './view';

interface RailButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  icon?: IconName;
  /** What the circle holds instead of an icon. */
  mark?: ReactNode;
  size?: 'big' | 'sm' | 'sm dng';
  tooltip?: string;
  ref?: Ref<HTMLButtonElement>;
}

export function RailButton({ label, icon, mark, size, className, tooltip, ...rest }: RailButtonProps) {
  const button = (
    <button type="button" className={['rb', size, className].filter(Boolean).join(' ')} {...rest}>
      <span className="ci">{mark ?? (icon ? <Icon name={icon} className="s" /> : <span className="rd" />)}</span>
      {label}
    </button>
  );
  // The rail stands at the window's right edge: its notes open towards the page, beside the rail,
  // so a note covers none of the rail's other buttons and labels.
  // A note that only says the button's name again (an enabled Sync's) describes nothing.
  // A control that is dimmed now and then keeps one shape: an empty note is not drawn.
  const name = rest['aria-label'] ?? label;
  return tooltip !== undefined ? (
    <Tooltip text={tooltip} place="left" describes={tooltip !== name}>
      {button}
    </Tooltip>
  ) : (
    button
  );
}

/** Why the window or the quality may not change now, by the page's state (null while idle). */
function lockReason(state: ArtworkState, what: string): string | null {
  if (state.rec) return `Stop recording before changing the ${what}.`;
  if (state.view.state === 'stopped') return `Keep, sync or delete the stopped clip before changing the ${what}.`;
  if (state.view.state !== 'idle') return `Wait for saving and syncing to finish before changing the ${what}.`;
  return null;
}

export function QualityMenu({
  quality,
  locked,
  reason = null,
  onQuality,
}: {
  quality: QualityId;
  locked: boolean;
  /** Why it is locked, for its description. */
  reason?: string | null;
  onQuality: (id: QualityId) => void;
}) {
  const [open, setOpen] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);
  // Why it is locked: a note on hover, as the other dimmed controls have, and its description.
  const why = (locked && reason) || '';
  const noteId = useId();
  const preset = qualityPreset(quality);
  const name = `Quality, ${preset.name}, ${hourlySizeText(quality)}`;
  const retold = useRetold<HTMLButtonElement>(`${name}\n${why}`);

  // The menu closes the moment the page stops being idle, on a press outside it and on Escape.
  useEffect(() => {
    if (locked) setOpen(false);
  }, [locked]);
  usePopover(wrapper, open ? () => setOpen(false) : null);

  const toggle = () => setOpen((shown) => !shown);
  return (
    <div className="rail-pop tip left" ref={wrapper} onKeyDown={(event) => menuKeys(event, open, toggle)}>
      <RailButton
        label="Quality"
        size="sm"
        aria-haspopup="menu"
        aria-expanded={open}
        ref={retold}
        aria-label={name}
        disabled={locked}
        aria-describedby={why !== '' ? noteId : undefined}
        // The mark is drawn by the style sheet, as the other circles' icons are: the button's name
        // begins with its label "Quality" and says the preset in full.
        // The mark is short for the eye alone: a reader reads the preset's whole name.
        mark={<b className="qm" aria-hidden="true" data-mark={quality === 'saver' ? 'Save' : 'Norm'} />}
        onClick={toggle}
      />
      <span className="tip-note" role="tooltip" id={noteId}>
        {why}
      </span>
      {open && !locked && (
        <div className="pop qpop" role="menu" aria-label="Quality">
          {QUALITY_PRESETS.map((p) => {
            const on = p.id === quality;
            return (
              <button
                key={p.id}
                type="button"
                role="menuitemradio"
                aria-checked={on}
                className={on ? 'mi on' : 'mi'}
                onClick={() => {
                  onQuality(p.id);
                  setOpen(false);
                }}
              >
                <span className="tick">{on && <Icon name="check" className="s" />}</span>
                {p.name}
                <span className="sp" />
                <small>{hourlySizeText(p.id)}</small>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

export interface RecordingRailProps {
  artwork: LibraryArtwork;
  state: ArtworkState;
}

function Controls({ artwork, state, afterDecision }: RecordingRailProps & { afterDecision: boolean }) {
  const { recording } = usePanel();
  const busy = useBusy();
  const { view } = state;
  const paused = state.rec?.paused ?? false;
  // The toggle's name changes as it is pressed, with the focus on it: a fresh element each time,
  // which takes the focus and is said by its new name; the state word ("Paused", "Recording") says
  // the take's change too.
  const toggle = paused ? 'Resume' : 'Pause';
  const fresh = useFresh<HTMLButtonElement>(toggle);
  switch (view.railMode) {
    case 'ready':
      return <ReadyControls artwork={artwork} state={state} afterDecision={afterDecision} />;
    case 'rec':
      return (
        <>
          <RailButton
            label="Stop"
            size="big"
            mark={<Icon name="stop" className="s" />}
            disabled={busy}
            onClick={() => focusChoiceWhenShown(recording.stop())}
          />
          <RailButton
            key={fresh.key}
            ref={fresh.ref}
            label={toggle}
            size="sm"
            icon={paused ? 'play' : 'pause'}
            onClick={(event) => {
              // A double click, or a key held, is one press: its second click, or the key's repeat, lands on
              // the toggle that took this one's place.
              if (!restOfPress(event)) void recording.togglePause();
            }}
          />
        </>
      );
    case 'stopped':
      return <StoppedControls artwork={artwork} />;
    default:
      return null;
  }
}

/**
 * Record and Sync. In the place of the stopped clip's decision they take no press begun before
 * they showed: the second press of a double click on Keep here is not taken for the small Sync that
 * takes its place, nor one on the decision's Sync for Record.
 */
function ReadyControls({ artwork, state, afterDecision }: RecordingRailProps & { afterDecision: boolean }) {
  const { recording } = usePanel();
  const recordLocked = useRecordLocked();
  const refusal = useRecordRefusal();
  const settle = useSettledPress();
  const recordDimmed = recordLocked || state.otherTake;
  // Whether this layer took the decision's place is fixed when it first shows.
  const [held] = useState(afterDecision);
  const hold: Partial<ReturnType<typeof useSettledPress>> = held ? settle : {};
  // "Resume" goes on with the artwork: it records its next clip, which its name says.
  const name = state.summary.items.length > 0 ? `Resume, record clip ${state.summary.items.length + 1}` : 'Record';
  const why = (recordDimmed && refusal) || '';
  // The press guard's ref and the one that tells a new name both hold the button.
  const retold = useRetoldWith<HTMLElement>(`${name}\n${why}`, hold.ref);
  return (
    <>
      <RailButton
        {...hold}
        ref={retold.ref}
        label={state.summary.items.length > 0 ? 'Resume' : 'Record'}
        aria-label={name === 'Record' ? undefined : name}
        size="big"
        // Dimmed, it says why as the status item's Resume does ("Wait for syncing to finish before recording.").
        tooltip={why}
        disabled={recordDimmed}
        onClick={() => void recording.record(artwork.id, artwork.title)}
      />
      {state.view.toSync > 0 && <SyncButton artwork={artwork} state={state} hold={hold} />}
    </>
  );
}

/**
 * The stopped clip's decision, in the place of Stop: the second press of a double click on Stop is
 * not taken for Sync.
 */
function StoppedControls({ artwork }: Pick<RecordingRailProps, 'artwork'>) {
  const { recording, layers } = usePanel();
  const { sync, held, heldNote, remove } = useDecision(artwork.id);
  const settle = useSettledPress();
  return (
    <>
      <RailButton
        label="Sync"
        size="big"
        mark={<Icon name="cloudUp" className="s" />}
        tooltip={sync.note}
        disabled={sync.disabled}
        onClick={recording.syncStopped}
        {...settle}
        {...CHOICE}
      />
      <RailButton
        label="Keep"
        aria-label="Keep here"
        size="sm"
        icon="check"
        tooltip={(held && heldNote) || ''}
        disabled={held}
        onClick={recording.keep}
        {...settle}
        {...CHOICE}
      />
      <RailButton
        label="Delete"
        size="sm dng"
        icon="trash"
        tooltip={remove.disabled ? remove.note : ''}
        disabled={remove.disabled}
        onClick={layers.askDiscard}
        {...settle}
        {...CHOICE}
      />
    </>
  );
}

/** Queues the artwork's sync; disabled, saying why, when nothing could queue (`syncOffer`). */
function SyncButton({ artwork, state, hold }: RecordingRailProps & { hold: Partial<ReturnType<typeof useSettledPress>> }) {
  const { recording } = usePanel();
  const { view } = state;
  const retold = useRetoldWith<HTMLElement>(`Sync ${view.toSync}\n${view.syncNote}`, hold.ref);
  return (
    <RailButton
      {...hold}
      ref={retold.ref}
      label={`Sync ${view.toSync}`}
      aria-label={`Sync ${clipCountText(view.toSync)}`}
      size="sm"
      icon="cloudUp"
      disabled={!view.syncEnabled}
      tooltip={view.syncNote}
      onClick={() => recording.sync(artwork.id, artwork.title)}
    />
  );
}

export function RecordingRail({ artwork, state }: RecordingRailProps) {
  const { recording, windows } = usePanel();
  const { quality } = useRecording();
  const busy = useBusy();
  const updating = useUpdateLock();
  const { view, label } = state;
  const windowLocked = busy || state.rec !== null || state.work !== null;
  const windowReason = !windowLocked ? null : state.rec || state.work ? lockReason(state, 'window') : updating ? UPDATE_WAIT : null;
  const windowWhy = useReason(windowReason);
  const windowName = `Change window, ${label.app}, ${label.doc}`;
  const windowButton = useRetold<HTMLButtonElement>(`${windowName}\n${windowReason ?? ''}`);
  const timeName = view.description !== '' ? `${view.timeCode}, ${view.description}` : view.timeCode;
  // The running clock is left out of what is told anew: its name would change every second.
  const timeSpan = useRetold<HTMLSpanElement>(view.state === 'rec' ? view.description : timeName);
  // The mode shown before this one, which the controls of this one may take the place of.
  const shownMode = useRef(view.railMode);
  const cameFrom = useRef<RailMode | null>(null);
  if (shownMode.current !== view.railMode) {
    cameFrom.current = shownMode.current;
    shownMode.current = view.railMode;
  }
  return (
    <aside className={`rail ${view.stateClass}`} aria-label="Recording controls">
      <span className="tc num" role={view.state === 'rec' ? 'timer' : undefined} aria-label={timeName} ref={timeSpan}>
        {view.timeCode}
      </span>
      <span className="lbl">{view.railLabel}</span>
      <span className="rsep" />
      <FadeSwap mode={view.railMode} height={view.railHeight} label={view.stateWord}>
        <Controls artwork={artwork} state={state} afterDecision={cameFrom.current === 'stopped'} />
      </FadeSwap>
      <span className="rsp" />
      <div className="rail-options">
        <button
          ref={windowButton}
          type="button"
          className="rb win"
          aria-label={windowName}
          disabled={windowLocked}
          {...windowWhy.props}
          onClick={() => void windows.openPicker(artwork.id, artwork.title, 'remember')}
        >
          <span className="ci">
            <Icon name="window" className="s" />
          </span>
          <span className="wn">
            <b className="ell" title={label.app}>
              {label.app}
            </b>{' '}
            <small className="ell" title={label.doc}>
              {label.doc}
            </small>
          </span>
        </button>
        {windowWhy.note}
        <QualityMenu quality={quality} locked={view.state !== 'idle'} reason={lockReason(state, 'quality')} onQuality={recording.setQuality} />
      </div>
    </aside>
  );
}
