// The clips of an artwork, one tile each, then the clip being made (or the tile that records the
// next one). A clip's options open its card: details, show in folder, delete.

import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { RecordedScreen } from '../art/LivePictures';
import { convertFileSrc, hasBridge } from '../bridge';
import { Icon, RetoldButton, useRetold } from '../components';
import { clipCountText, clockText, durationText } from '../format';
import { CLIP_STATUS, clipStatus, type ClipStatus } from '../library/clips';
import { useBusy, useDeleteRefusal, useLibrary, usePanel, useRecordLocked, useTake } from '../stores/hooks';
import type { LibraryArtwork } from '../web/client';
import { askIds, ClipCard, ClipHoverCard, ClipPanel, type PanelMode } from './ClipCards';
import type { ArtworkState } from './useArtworkState';
import { clipLabel, clipPaint, liveSlotLabel, posterSeek } from './view';

const HOVER_MS = 420;
/** How often the clips' "added … ago" is told anew while no take's clock ticks. */
const AGO_MS = 15_000;

/** The time the clips' ages are told from: the take's clock, renewed every `AGO_MS` besides. */
function useAgoClock(takeNow: number): number {
  const [at, setAt] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setAt(Date.now()), AGO_MS);
    return () => clearInterval(timer);
  }, []);
  return Math.max(at, takeNow);
}

function ClipFilm({ src }: { src: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return null;
  return (
    <video
      className="film"
      src={src}
      muted
      playsInline
      preload="metadata"
      tabIndex={-1}
      aria-hidden="true"
      onLoadedMetadata={(event) => {
        const video = event.currentTarget;
        const at = posterSeek(video.duration, video.currentTime);
        if (at !== null) video.currentTime = at;
      }}
      onError={() => setFailed(true)}
    />
  );
}

/** How far one step of a wheel that counts lines moves the strip. */
const WHEEL_LINE_PX = 40;

/**
 * The vertical wheel over the strip scrolls it sideways, as its only way (the page's own scroll, at a
 * large scale, waits until the pointer leaves the strip). A strip with nothing to scroll, a wheel
 * that already goes sideways (a touchpad's, Shift) and a zoom (Ctrl) are left to the view.
 */
function useWheelAcross(strip: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (event.ctrlKey || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      if (element.scrollWidth <= element.clientWidth) return;
      const unit = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? WHEEL_LINE_PX : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? element.clientWidth : 1;
      event.preventDefault();
      element.scrollLeft += event.deltaY * unit;
    };
    // Not passive: the page's scroll is prevented.
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [strip]);
}

/**
 * Marks the strip `data-scrolled` from a scroll until the pointer next moves: the web view keeps a
 * clip lit as hovered where the pointer was when the strip scrolled under it, until it moves. The
 * style sheet lights a clip under the pointer only while the strip is not so marked.
 */
function useHoverAfterScroll(strip: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    const scrolled = () => element.setAttribute('data-scrolled', '');
    const moved = () => element.removeAttribute('data-scrolled');
    element.addEventListener('scroll', scrolled, { passive: true });
    window.addEventListener('pointermove', moved, { passive: true });
    return () => {
      element.removeEventListener('scroll', scrolled);
      window.removeEventListener('pointermove', moved);
    };
  }, [strip]);
}

interface SlotProps {
  className?: string;
  label?: string;
  heading: string;
  addedAt: number;
  suspended?: boolean;
  panel?: ReactNode;
  panelLabel?: string;
  panelWide?: boolean;
  /** What the card shows (its mode): the card takes the focus again when it changes. */
  panelView?: string;
  /** The id of what names the card now, in place of `panelLabel`. */
  panelLabelledBy?: string;
  /** The ids of what describes the card now. */
  panelDescribedBy?: string;
  onPanelClose?: () => void;
  /** What its name tells, without a running clock: the group is told again when it changes. */
  told?: string;
  /** Told whenever the clip comes to be, or stops being, under the pointer, pressed or focused. */
  onHeld?: (held: boolean) => void;
  tick: number;
  children: ReactNode;
}

/**
 * Calls `onHeld` with whether the element is under the pointer, pressed (until the button is let go,
 * wherever) or holds the focus. Telling a name anew puts the element back in its place, which in the
 * web view ends a press begun on it with no click and has the reader say the focused control again:
 * a name that changes on a clock waits while the element is held.
 */
function useHeld(element: RefObject<HTMLElement | null>, onHeld: ((held: boolean) => void) | undefined): void {
  const latest = useRef(onHeld);
  latest.current = onHeld;
  useEffect(() => {
    const el = element.current;
    if (!el) return;
    let over = false;
    let pressed = false;
    let focused = el.contains(document.activeElement);
    let held = false;
    const update = () => {
      if (held === (over || pressed || focused)) return;
      held = !held;
      latest.current?.(held);
    };
    const enter = () => ((over = true), update());
    const leave = () => ((over = false), update());
    const press = () => ((pressed = true), update());
    const release = () => ((pressed = false), update());
    const focusIn = () => ((focused = true), update());
    const focusOut = (event: FocusEvent) => ((focused = el.contains(event.relatedTarget as Node | null)), update());
    // A button let go anywhere ends the press.
    const listeners: [EventTarget, string, EventListener, boolean][] = [
      [el, 'pointerenter', enter, false],
      [el, 'pointerleave', leave, false],
      [el, 'pointerdown', press, false],
      [el, 'focusin', focusIn, false],
      [el, 'focusout', focusOut as EventListener, false],
      [window, 'pointerup', release, true],
      [window, 'pointercancel', release, true],
    ];
    for (const [target, type, listener, capture] of listeners) target.addEventListener(type, listener, capture);
    update();
    return () => {
      for (const [target, type, listener, capture] of listeners) target.removeEventListener(type, listener, capture);
      if (held) latest.current?.(false);
    };
  }, [element]);
}

/**
 * A clip's tile and its options button are one stop of the Tab order: the tile takes it, and the
 * arrow keys move between the two.
 */
function moveInClip(event: KeyboardEvent<HTMLDivElement>): void {
  const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
  if (step === 0 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const controls = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(':scope > button'));
  const at = controls.indexOf(event.target as HTMLElement);
  const next = at < 0 ? undefined : controls[at + step];
  if (!next || next.matches(':disabled')) return;
  event.preventDefault();
  next.focus();
}

function ClipSlot({ className, label, told, onHeld, heading, addedAt, suspended = false, panel, panelLabel = '', panelWide = false, panelView = '', panelLabelledBy, panelDescribedBy, onPanelClose, tick, children }: SlotProps) {
  // A delete before it renumbers it, and the clip being made changes its state and later its age.
  const ref = useRetold<HTMLDivElement>(told ?? label ?? '');
  useHeld(ref, onHeld);
  const [hover, setHover] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const rest = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setHover(true), HOVER_MS);
  };
  const leave = () => {
    clearTimeout(timer.current);
    setHover(false);
  };
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <div
      ref={ref}
      className={className ? `tmc ${className}` : 'tmc'}
      {...(label ? { role: 'group', 'aria-label': label } : {})}
      onKeyDown={moveInClip}
      onMouseMove={hover ? undefined : rest}
      onMouseLeave={leave}
      onMouseDown={leave}
    >
      {children}
      {hover && !suspended && !panel && <ClipHoverCard slot={ref} heading={heading} addedAt={addedAt} tick={tick} />}
      {panel && (
        <ClipCard slot={ref} label={panelLabel} labelledBy={panelLabelledBy} describedBy={panelDescribedBy} wide={panelWide} view={panelView} tick={tick} onClose={onPanelClose ?? null}>
          {panel}
        </ClipCard>
      )}
    </div>
  );
}

interface TileProps {
  stateClass?: string;
  paint: string;
  number: number;
  label: string;
  live?: boolean;
  holdCover?: boolean;
  paused?: boolean;
  shot?: string | null;
  path: string | null;
  status?: ClipStatus;
  ariaLabel: string;
  /** The part of the name a reader is told again when it changes: without a running clock. */
  told: string;
  fresh?: boolean;
  selected?: boolean;
  onClick?: () => void;
}

function ClipTile(t: TileProps) {
  const classes = ['tmclip', t.stateClass ? `take ${t.stateClass}` : '', t.selected ? 'sel' : ''].filter(Boolean).join(' ');
  const icon = t.status ? CLIP_STATUS[t.status] : null;
  const retold = useRetold<HTMLButtonElement>(t.told);
  return (
    <button
      ref={retold}
      type="button"
      className={classes}
      style={{ background: t.paint }}
      tabIndex={t.onClick ? undefined : -1}
      aria-pressed={t.onClick ? !!t.selected : undefined}
      aria-label={t.ariaLabel}
      data-fresh={t.fresh ? 'true' : undefined}
      onClick={t.onClick}
    >
      {(t.live || t.holdCover) && <RecordedScreen active={!!t.live && !t.paused} initial={t.shot ?? null} />}
      {t.path && hasBridge() && <ClipFilm src={convertFileSrc(t.path)} />}
      {/* The style sheet draws the number: the tile's name says "Clip <n>" and holds its duration. */}
      <span className="no" data-no={t.number} />
      {!t.live && icon && t.status && (
        <span className={`sti ${icon.detail === 'wait' ? 'acc' : icon.detail}${t.status === 'sending' ? ' pulse' : ''}`}>
          <Icon name={icon.icon} className="s" />
        </span>
      )}
      <span className="du num">{t.label}</span>
    </button>
  );
}

export interface ClipStripProps {
  artwork: LibraryArtwork;
  state: ArtworkState;
}

interface OpenPanel {
  key: string;
  mode: PanelMode;
  /** The clip's file when the card opened: a delete removes this file, whatever the list holds then. */
  path: string | null;
}

export function ClipStrip({ artwork, state }: ClipStripProps) {
  const panelStores = usePanel();
  const { pickedKey, highlightPath } = useLibrary();
  const { now } = useTake();
  const agoNow = useAgoClock(now);
  // The clips held (under the pointer, pressed or focused), by their slot's key, with the time their
  // age was told from as they came to be held: their name stays as the reader has it until let go.
  const [heldAt, setHeldAt] = useState<ReadonlyMap<string, number>>(new Map());
  const agoNowNow = useRef(agoNow);
  agoNowNow.current = agoNow;
  const holdAge = (slotKey: string) => (held: boolean) =>
    setHeldAt((before) => {
      const after = new Map(before);
      if (held) after.set(slotKey, before.get(slotKey) ?? agoNowNow.current);
      else after.delete(slotKey);
      return after;
    });
  const busy = useBusy();
  const recordLocked = useRecordLocked();
  const deleteRefusalOf = useDeleteRefusal();
  const { rec, work, stopped, sending, label } = state;
  const { clips, live, stateClass } = state.view;
  const artworkId = artwork.id;
  const [panel, setPanel] = useState<OpenPanel | null>(null);
  const [liveSelected, setLiveSelected] = useState(false);
  const [tick, setTick] = useState(0);
  const cardId = useId();
  const ask = askIds(cardId);
  const identities = useRef(new Map<string, string>());
  const liveNames = useRef(0);
  const [liveName, setLiveName] = useState<string | null>(null);
  const keyOf = (i: number) => `${artworkId}:${i}`;
  const picked = pickedKey?.startsWith(`${artworkId}:`) ? pickedKey : null;
  const pick = panelStores.library.pick;
  const strip = useRef<HTMLDivElement>(null);
  useWheelAcross(strip);
  useHoverAfterScroll(strip);

  // The clip being made keeps one element from the recording to the stopped clip and on into the
  // strip, so its last preview frame stays in place. Its name is settled in the render in which it
  // first appears (never after it), and the stopped clip's path is mapped to it.
  if (live && liveName === null) setLiveName(`open-${liveNames.current++}`);
  if (!live && liveName !== null) setLiveName(null);
  if (liveName && stopped && identities.current.get(stopped.path) !== liveName) identities.current.set(stopped.path, liveName);
  // A card whose clip left the list closes.
  if (panel && !clips.some((_, i) => keyOf(i) === panel.key)) setPanel(null);

  useEffect(() => {
    if (!stopped) setLiveSelected(false);
  }, [stopped]);
  useEffect(() => {
    const bump = () => setTick((n) => n + 1);
    window.addEventListener('resize', bump);
    return () => window.removeEventListener('resize', bump);
  }, []);

  const remove = (open: OpenPanel) => {
    if (!open.path) return;
    const index = clips.findIndex((c) => c.path === open.path);
    if (index >= 0 && index === clips.length - 1) pick(index > 0 ? keyOf(index - 1) : null);
    setPanel(null);
    void panelStores.recording.removeClip(open.path);
  };

  const liveNumber = clips.length + 1;
  const liveSeconds = work?.seconds ?? stopped?.seconds ?? 0;
  const liveShown = rec ? clockText(rec.elapsed) : durationText(liveSeconds);
  const liveLabel = liveSlotLabel(liveNumber, !!rec, work ? work.phase : null, liveShown);
  // One list: the clip being made keeps its element when it reappears among the clips.
  const slots: ReactNode[] = clips.map((clip, i) => {
    const key = keyOf(i);
    const status = clipStatus(clip, sending);
    const deleteRefusal = deleteRefusalOf(clip.path);
    const slotKey = (clip.path && identities.current.get(clip.path)) || clip.name;
    const text = clipLabel(i + 1, clip, status, heldAt.get(slotKey) ?? agoNow);
    const open = panel?.key === key ? panel : null;
    return (
      <ClipSlot
        key={slotKey}
        label={text}
        onHeld={holdAge(slotKey)}
        heading={`Clip ${i + 1}`}
        addedAt={clip.recordedAt}
        tick={tick}
        panelLabel={`Clip ${i + 1}`}
        panelWide={open?.mode === 'details'}
        panelView={open?.mode}
        // The question names its card, and its note describes it.
        panelLabelledBy={open?.mode === 'confirm' ? ask.question : undefined}
        panelDescribedBy={open?.mode === 'confirm' ? ask.note : undefined}
        onPanelClose={() => setPanel(null)}
        panel={
          open && (
            <ClipPanel
              id={cardId}
              mode={open.mode}
              index={i}
              item={clip}
              status={status}
              deleteRefusal={deleteRefusal}
              artworkTitle={artwork.title}
              windowApp={label.app}
              busy={busy}
              onMode={(mode) => setPanel({ ...open, mode })}
              onReveal={() => clip.path && panelStores.artworkActions.reveal(clip.path)}
              onDelete={() => remove(open)}
            />
          )
        }
      >
        <ClipTile
          paint={clipPaint(artworkId, i)}
          number={i + 1}
          label={durationText(clip.seconds)}
          path={clip.path}
          status={status}
          ariaLabel={text}
          told={text}
          fresh={clip.path !== null && clip.path === highlightPath}
          selected={picked === key}
          onClick={() => {
            setLiveSelected(false);
            setPanel(null);
            pick(key);
          }}
        />
        <RetoldButton
          // Named by its number among the clips, which a delete before it changes.
          told={`Clip ${i + 1} options`}
          className="cmore"
          tabIndex={-1}
          aria-label={`Clip ${i + 1} options`}
          aria-expanded={open?.mode === 'menu'}
          onMouseDown={(event) => event.stopPropagation()}
          onClick={() => {
            setLiveSelected(false);
            pick(key);
            setPanel(open?.mode === 'menu' ? null : { key, mode: 'menu', path: clip.path });
          }}
        >
          <Icon name="more" className="s" />
        </RetoldButton>
      </ClipSlot>
    );
  });
  slots.push(
    live ? (
      <ClipSlot
        key={liveName ?? 'open'}
        label={liveLabel}
        told={liveSlotLabel(liveNumber, !!rec, work ? work.phase : null, rec ? '' : liveShown)}
        heading={`Clip ${liveNumber}`}
        addedAt={now - (rec ? rec.elapsed : liveSeconds * 1000)}
        tick={tick}
      >
        <ClipTile
          stateClass={stateClass}
          paint={clipPaint(artworkId, clips.length)}
          number={liveNumber}
          label={liveShown}
          live={!!rec}
          holdCover={!rec}
          paused={rec?.paused ?? false}
          shot={rec?.shot ?? null}
          path={stopped?.path ?? null}
          status={work || sending ? 'sending' : 'new'}
          ariaLabel={liveLabel}
          told={liveSlotLabel(liveNumber, !!rec, work ? work.phase : null, rec ? '' : liveShown)}
          selected={liveSelected && picked === null}
          onClick={
            stopped
              ? () => {
                  setPanel(null);
                  pick(null);
                  setLiveSelected(true);
                }
              : undefined
          }
        />
      </ClipSlot>
    ) : (
      <div key="record" className="tmc">
        <RetoldButton
          told={`Record clip ${liveNumber}`}
          className="tmclip empty"
          aria-label={`Record clip ${liveNumber}`}
          disabled={recordLocked || state.otherTake}
          onClick={() => void panelStores.recording.record(artworkId, artwork.title)}
        >
          <Icon name="plus" />
        </RetoldButton>
      </div>
    ),
  );
  return (
    <section className="tmp" aria-label="Clips">
      <div className="timeline-head">
        <h2>Clips</h2>
        <span className="num">{clipCountText(clips.length + (live ? 1 : 0))}</span>
      </div>
      <div ref={strip} className="tms-wrap" onScroll={() => setTick((n) => n + 1)}>
        {slots}
      </div>
    </section>
  );
}
