import type { ReactNode } from 'react';

export interface TooltipProps {
  text: string;
  place?: 'above' | 'below' | 'left';
  align?: 'start' | 'end';
  /** The wrapper and its first child take the full width. */
  fill?: boolean;
  children: ReactNode;
}

/** A note shown while the wrapped control is hovered or focused. */
export function Tooltip({ text, place = 'above', align = 'start', fill = false, children }: TooltipProps) {
  const base = place === 'left' ? 'tip left' : `tip ${place} ${align}`;
  return (
    <span className={fill ? `${base} fill` : base}>
      {children}
      <span className="tip-note" role="tooltip">
        {text}
      </span>
    </span>
  );
}
