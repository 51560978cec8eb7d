// The recording controls beside the preview: the time code, the controls of the moment, the window
// button and the quality menu.

import { useEffect, useRef, useState, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { Icon, menuKeys, Tooltip, usePopover, type IconName } from '../components';
import { hourlySizeText, QUALITY_PRESETS, qualityPreset, type QualityId } from '../format';
import { FadeSwap } from './Fades';
import type { PageView, WindowLabel } from './view';

interface RailButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  icon?: IconName;
  /** What the circle holds instead of an icon. */
  mark?: ReactNode;
  size?: 'big' | 'sm' | 'sm dng';
  tooltip?: string;
}

export function RailButton({ label, icon, mark, size, className, tooltip, ...rest }: RailButtonProps) {
  const button = (
    <button type="button" className={['rb', size, className].filter(Boolean).join(' ')} {...rest}>
      <span className="ci">{mark ?? (icon ? <Icon name={icon} className="s" /> : <span className="rd" />)}</span>
      {label}
    </button>
  );
  return tooltip ? <Tooltip text={tooltip}>{button}</Tooltip> : button;
}

export function QualityMenu({ quality, locked, onQuality }: { quality: QualityId; locked: boolean; onQuality: (id: QualityId) => void }) {
  const [open, setOpen] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);
  const preset = qualityPreset(quality);

  // The menu closes the moment the page stops being idle, on a press outside it and on Escape.
  useEffect(() => {
    if (locked) setOpen(false);
  }, [locked]);
  usePopover(wrapper, open ? () => setOpen(false) : null);

  const toggle = () => setOpen((shown) => !shown);
  return (
    <div className="rail-pop" ref={wrapper} onKeyDown={(event) => menuKeys(event, open, toggle)}>
      <RailButton
        label="Quality"
        size="sm"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={`Quality, ${preset.name}, ${hourlySizeText(quality)}`}
        disabled={locked}
        mark={<b className="qm">{quality === 'saver' ? 'Save' : 'Norm'}</b>}
        onClick={toggle}
      />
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

/** What the rail's buttons ask of the artwork page. */
export interface RailActions {
  onRecord: () => void;
  onPause: () => void;
  onStop: () => void;
  onKeep: () => void;
  onSyncStopped: () => void;
  onSync: () => void;
  onDiscardAsk: () => void;
  onChangeWindow: () => void;
  onQuality: (id: QualityId) => void;
}

export interface RecordingRailProps extends RailActions {
  view: PageView;
  hasClips: boolean;
  paused: boolean;
  sending: boolean;
  problem: boolean;
  busy: boolean;
  recordLocked: boolean;
  otherTake: boolean;
  windowLabel: WindowLabel;
  windowLocked: boolean;
  quality: QualityId;
}

function Controls(props: RecordingRailProps) {
  const { view, busy } = props;
  switch (view.railMode) {
    case 'ready':
      return (
        <>
          <RailButton label={props.hasClips ? 'Resume' : 'Record'} size="big" disabled={props.recordLocked || props.otherTake} onClick={props.onRecord} />
          {view.toSync > 0 && (
            <RailButton
              label={`Sync ${view.toSync}`}
              size="sm"
              icon="cloudUp"
              // The sync rule alone enables it: while an update holds the panel a press queues
              // nothing, and the toast shows all the same.
              disabled={!view.syncEnabled}
              tooltip={props.sending ? 'Syncing' : `Sync ${view.toSync} clips`}
              onClick={props.onSync}
            />
          )}
        </>
      );
    case 'rec':
      return (
        <>
          <RailButton label="Stop" size="big" mark={<Icon name="stop" className="s" />} disabled={busy} onClick={props.onStop} />
          <RailButton label={props.paused ? 'Resume' : 'Pause'} size="sm" icon={props.paused ? 'play' : 'pause'} onClick={props.onPause} />
        </>
      );
    case 'stopped':
      return (
        <>
          <RailButton label="Sync" size="big" mark={<Icon name="cloudUp" className="s" />} tooltip="Sync" disabled={busy || props.problem || props.sending} onClick={props.onSyncStopped} />
          <RailButton label="Keep" aria-label="Keep here" size="sm" icon="check" disabled={busy} onClick={props.onKeep} />
          <RailButton label="Delete" size="sm dng" icon="trash" disabled={busy} onClick={props.onDiscardAsk} />
        </>
      );
    default:
      return null;
  }
}

export function RecordingRail(props: RecordingRailProps) {
  const { view, windowLabel } = props;
  return (
    <aside className={`rail ${view.stateClass}`} aria-label="Recording controls">
      <span
        className="tc num"
        role={view.state === 'rec' ? 'timer' : undefined}
        aria-label={view.description !== '' ? `${view.timeCode}, ${view.description}` : view.timeCode}
      >
        {view.timeCode}
      </span>
      <span className="lbl">{view.railLabel}</span>
      <span className="rsep" />
      <FadeSwap mode={view.railMode} height={view.railHeight}>
        <Controls {...props} />
      </FadeSwap>
      <span className="rsp" />
      <div className="rail-options">
        <button
          type="button"
          className="rb win"
          aria-label={`Change window, ${windowLabel.app}, ${windowLabel.doc}`}
          disabled={props.windowLocked}
          onClick={props.onChangeWindow}
        >
          <span className="ci">
            <Icon name="window" className="s" />
          </span>
          <span className="wn">
            <b className="ell" title={windowLabel.app}>
              {windowLabel.app}
            </b>
            <small className="ell" title={windowLabel.doc}>
              {windowLabel.doc}
            </small>
          </span>
        </button>
        <QualityMenu quality={props.quality} locked={view.state !== 'idle'} onQuality={props.onQuality} />
      </div>
    </aside>
  );
}
