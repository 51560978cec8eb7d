// The title form that replaces an artwork's heading while it is renamed.

import { useEffect, useRef, useState } from 'react';
import { pressOf, shownNow, tooSoon, usePressGuard } from '../components';

/** The longest title an artwork takes, in the rename form and the New artwork dialog alike. */
export const TITLE_MAX = 80;

/**
 * The title form of a renamed artwork. An empty or unchanged title ends renaming without a call; a
 * failed rename keeps the form open with what was typed.
 */
export function RenameForm({
  title,
  busy,
  onRename,
  onCancel,
}: {
  title: string;
  busy: boolean;
  onRename: (title: string) => Promise<boolean>;
  onCancel: () => void;
}) {
  const [text, setText] = useState(title);
  const form = useRef<HTMLFormElement>(null);
  const field = useRef<HTMLInputElement>(null);
  // The form appears by a press on the More menu's Rename: the rest of that press (a double click's
  // second press, on what the shut menu uncovers) takes no focus from the field, and an Enter held,
  // or pressed again at once, for Rename does not end renaming before anything is typed.
  usePressGuard(form, true);
  const [shown] = useState(shownNow);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  return (
    <form
      ref={form}
      className="rename"
      onSubmit={async (event) => {
        event.preventDefault();
        const next = text.trim();
        if (next === '' || next === title) {
          onCancel();
          return;
        }
        if (await onRename(next)) onCancel();
      }}
    >
      <input
        ref={field}
        className="in"
        type="text"
        aria-label="Title"
        maxLength={TITLE_MAX}
        disabled={busy}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          // An Enter right after the Enter that chose Rename is that press again; after a click it is meant.
          const again = text === title && shown.by?.x === undefined && tooSoon(shown, pressOf(event.nativeEvent));
          if (event.key === 'Enter' && (event.repeat || again)) event.preventDefault();
          if (event.key === 'Escape' && !event.nativeEvent.defaultPrevented) {
            event.preventDefault();
            onCancel();
          }
        }}
      />
      <button type="submit" className="btn pri sm" disabled={busy || text.trim() === ''}>
        Save
      </button>
    </form>
  );
}
