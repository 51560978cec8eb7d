// The screen shown while the signed-in user has not allowed screen recording. The main panel runs
// its checks (Allow, Check again and the poll) and hands the results back as props.

import { useRef } from 'react';
import { Icon, LiveRegion, Tooltip, useFocusOnShow } from '../components';

export interface PermissionScreenProps {
  error: string;
  recheckFailed: boolean;
  onAllow(): void;
  onCheckAgain(): void;
  onOpenSettings(): void;
  onRelaunch(): void;
}

const ROWS = [
  { y: 50, name: 'Procreate', letter: 'P', on: false },
  { y: 98, name: 'Tavrin', letter: '', on: true },
  { y: 146, name: 'Figma', letter: 'F', on: false },
] as const;

/** A settings window with the switch next to Tavrin turned on. */
export function PermissionArt() {
  return (
    <svg
      className="perm-art"
      viewBox="0 0 360 200"
      fill="none"
      role="img"
      aria-label="In System Settings, the switch next to Tavrin is turned on."
    >
      <rect className="win" x="1" y="1" width="358" height="198" rx="12" />
      <circle className="dot" cx="18" cy="17" r="4" />
      <circle className="dot" cx="32" cy="17" r="4" />
      <circle className="dot" cx="46" cy="17" r="4" />
      <text className="tm" x="180" y="21" textAnchor="middle">
        Screen Recording
      </text>
      <line className="bar" x1="1" y1="36" x2="359" y2="36" />
      {ROWS.map((row) => (
        <g key={row.name}>
          <rect className={row.on ? 'pr on' : 'pr'} x="20" y={row.y} width="320" height="40" rx="10" />
          <rect className="ic" x="32" y={row.y + 9} width="22" height="22" rx="6" />
          {row.on ? (
            <>
              <rect className="mk" x="38" y={row.y + 15} width="10" height="10" strokeWidth="1.2" />
              <rect className="mk" x="40.4" y={row.y + 17.4} width="5.2" height="5.2" strokeWidth="1" />
              <text className="tb" x="64" y={row.y + 25}>
                {row.name}
              </text>
            </>
          ) : (
            <>
              <text className="ti" x="43" y={row.y + 24.5} textAnchor="middle">
                {row.letter}
              </text>
              <text x="64" y={row.y + 25}>
                {row.name}
              </text>
            </>
          )}
          <rect className={row.on ? 'sw on' : 'sw'} x="292" y={row.y + 10} width="34" height="20" rx="10" />
          <circle className="knob" cx={row.on ? 316 : 302} cy={row.y + 20} r="7" />
        </g>
      ))}
      <circle className="ring" cx="309" cy="118" r="20" />
      <path className="cur" d="M318 126v17l4.4-4.2 3.2 7.2 3.6-1.6-3.2-7.1 6.2-.2z" />
    </svg>
  );
}

export function PermissionScreen(props: PermissionScreenProps) {
  const { error, recheckFailed } = props;
  const screen = useRef<HTMLElement>(null);
  useFocusOnShow(screen);
  return (
    <section className="pm" data-drag-region="" ref={screen}>
      <div className="pm-body">
        <PermissionArt />
        <h1>Screen recording</h1>
        <p className="lead">Switch Tavrin on in System Settings, then come back here.</p>
        <LiveRegion assertive>
          {error !== '' && (
            <div className="error" key={error}>
            <p>{error}</p>
            {error.includes('Allow screen recording') && (
              <button type="button" className="lnk" onClick={props.onOpenSettings}>
                Open Screen Recording settings
              </button>
            )}
            </div>
          )}
        </LiveRegion>
        <button type="button" className="b p tall wide" onClick={props.onAllow}>
          <Icon name="monitor" />
          Allow
        </button>
        <div className="row">
          <Tooltip text="Check again." place="above">
            <button type="button" className="b ghost ib sm" aria-label="Check again" onClick={props.onCheckAgain}>
              <Icon name="refresh" />
            </button>
          </Tooltip>
          {recheckFailed && (
            <button type="button" className="lnk" onClick={props.onRelaunch}>
              Quit and reopen Tavrin
            </button>
          )}
        </div>
      </div>
    </section>
  );
}
