// The named line icons: 24-unit drawings stroked in the current text colour.

import type { ReactNode } from 'react';

export type IconName =
  | 'check'
  | 'cloudUp'
  | 'cloudOk'
  | 'warn'
  | 'edit'
  | 'ext'
  | 'eye'
  | 'eyeOff'
  | 'folder'
  | 'logout'
  | 'monitor'
  | 'more'
  | 'next'
  | 'pin'
  | 'plus'
  | 'refresh'
  | 'search'
  | 'sliders'
  | 'stop'
  | 'play'
  | 'pause'
  | 'trash'
  | 'window';

const CLOUD = 'M7.2 18.5h10.3a3.9 3.9 0 0 0 .7-7.74A6 6 0 0 0 6.5 9.6a4.5 4.5 0 0 0 .7 8.9z';
const EYE = 'M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z';

const SHAPES: Record<IconName, ReactNode> = {
  check: <path d="M5 12.5l4.5 4.5L19 7.5" />,
  cloudUp: (
    <>
      <path d={CLOUD} />
      <path d="M12 16.5v-5.5M9.6 13.3 12 10.9l2.4 2.4" />
    </>
  ),
  cloudOk: (
    <>
      <path d={CLOUD} />
      <path d="M9.4 13.6l1.9 1.9 3.4-3.8" />
    </>
  ),
  warn: (
    <>
      <path d="M10.3 4.9a2 2 0 0 1 3.4 0l7.4 12.6a2 2 0 0 1-1.7 3H4.6a2 2 0 0 1-1.7-3z" />
      <path d="M12 9.8v4.4M12 17.3v.1" />
    </>
  ),
  edit: (
    <>
      <path d="M4 20h4.2L19 9.2a2.1 2.1 0 0 0 0-3L17.8 5a2.1 2.1 0 0 0-3 0L4 15.8z" />
      <path d="M13.5 6.5l4 4" />
    </>
  ),
  ext: (
    <>
      <path d="M14 4h6v6M20 4l-8.5 8.5" />
      <path d="M18 14v4.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10" />
    </>
  ),
  eye: (
    <>
      <path d={EYE} />
      <circle cx="12" cy="12" r="3" />
    </>
  ),
  eyeOff: (
    <>
      <path d={EYE} />
      <circle cx="12" cy="12" r="3" />
      <path d="M4 4l16 16" />
    </>
  ),
  folder: <path d="M3.5 7.5a2 2 0 0 1 2-2h3.8l2.2 2.5h7a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z" />,
  logout: (
    <>
      <path d="M10 4H6.5A2.5 2.5 0 0 0 4 6.5v11A2.5 2.5 0 0 0 6.5 20H10" />
      <path d="M15 8l4 4-4 4M19 12H9" />
    </>
  ),
  monitor: (
    <>
      <rect x="3" y="4" width="18" height="12.5" rx="2" />
      <path d="M12 16.5V20M8 20h8" />
    </>
  ),
  more: (
    <>
      <circle cx="6" cy="12" r="1.4" fill="currentColor" />
      <circle cx="12" cy="12" r="1.4" fill="currentColor" />
      <circle cx="18" cy="12" r="1.4" fill="currentColor" />
    </>
  ),
  next: <path d="M9.5 6l6 6-6 6" />,
  pin: (
    <>
      <path d="M9 4h6l-.9 5.2L17 12.5H7l2.9-3.3z" />
      <path d="M12 12.5V20" />
    </>
  ),
  plus: <path d="M12 5v14M5 12h14" />,
  refresh: (
    <>
      <path d="M19.5 10.5A7.7 7.7 0 0 0 5.6 7.4L4 9.2M4 4.8v4.4h4.4" />
      <path d="M4.5 13.5a7.7 7.7 0 0 0 13.9 3.1l1.6-1.8M20 19.2v-4.4h-4.4" />
    </>
  ),
  search: (
    <>
      <circle cx="11" cy="11" r="6.5" />
      <path d="M20 20l-4.3-4.3" />
    </>
  ),
  sliders: (
    <>
      <path d="M4 8h9.5M18.5 8H20M4 16h1.5M10.5 16H20" />
      <circle cx="16" cy="8" r="2.3" />
      <circle cx="8" cy="16" r="2.3" />
    </>
  ),
  stop: <rect x="6" y="6" width="12" height="12" rx="2.6" fill="currentColor" />,
  play: <path d="M8 5.6v12.8a.8.8 0 0 0 1.2.7l10-6.4a.8.8 0 0 0 0-1.4l-10-6.4A.8.8 0 0 0 8 5.6z" fill="currentColor" />,
  pause: <path d="M9 6.5v11M15 6.5v11" strokeWidth="2.4" />,
  trash: (
    <>
      <path d="M4.5 7h15M9.5 7V4.8h5V7" />
      <path d="M6.5 7l.9 12.1a1.6 1.6 0 0 0 1.6 1.4h6a1.6 1.6 0 0 0 1.6-1.4L17.5 7M10 11v5.5M14 11v5.5" />
    </>
  ),
  window: (
    <>
      <rect x="3" y="4.5" width="18" height="15" rx="2" />
      <path d="M3 9h18" />
    </>
  ),
};

export interface IconProps {
  name: IconName;
  /** Further class names, e.g. "s" for the small size. */
  className?: string;
}

export function Icon({ name, className }: IconProps) {
  return (
    <svg
      className={className ? `ico ${className}` : 'ico'}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {SHAPES[name]}
    </svg>
  );
}
