import { cloneElement, isValidElement, useId, type ReactElement, type ReactNode } from 'react';

export interface TooltipProps {
  text: string;
  place?: 'above' | 'below' | 'left';
  align?: 'start' | 'end';
  /** The wrapper and its first child take the full width. */
  fill?: boolean;
  /** The note describes the control; not when it only says the control's own name again. */
  describes?: boolean;
  children: ReactNode;
}

/**
 * A note shown while the wrapped control is hovered or focused. The note describes the control to a
 * screen reader too: a dimmed control's reason is there without a pointer.
 */
export function Tooltip({ text, place = 'above', align = 'start', fill = false, describes = true, children }: TooltipProps) {
  const id = useId();
  const base = place === 'left' ? 'tip left' : `tip ${place} ${align}`;
  const described =
    describes && text !== '' && isValidElement<{ 'aria-describedby'?: string }>(children) && children.props['aria-describedby'] === undefined
      ? cloneElement(children as ReactElement<{ 'aria-describedby'?: string }>, { 'aria-describedby': id })
      : children;
  return (
    <span className={fill ? `${base} fill` : base}>
      {described}
      <span className="tip-note" role="tooltip" id={id}>
        {text}
      </span>
    </span>
  );
}
