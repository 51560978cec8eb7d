// Why a control is dimmed, told to a screen reader: the web view reads a disabled control's name and
// that it is unavailable, and no more, unless the control is described.

import { useId, type ReactNode } from 'react';

export interface Reason {
  /** For the control: its description while there is a reason. */
  props: { 'aria-describedby'?: string };
  /** Placed beside the control: the reason's text, not drawn (a description may name a hidden node). */
  note: ReactNode;
}

/** The description of a control dimmed for `reason` (none when it is null or empty). */
export function useReason(reason: string | null): Reason {
  const id = useId();
  if (reason === null || reason === '') return { props: {}, note: null };
  return {
    props: { 'aria-describedby': id },
    note: (
      <span hidden id={id}>
        {reason}
      </span>
    ),
  };
}
