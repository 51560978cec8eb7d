// Fixtures of the shared components for the browser tests, chosen by `?case=`.

import '../../src/styles/index.css';

import { useEffect, useRef, useState, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { closeFirstOpen, CHOICE, focusChoiceWhenShown, holdPresses, keepFocus, menuKeys, ModalDialog, moveFocus, stopPress } from '../../src/components';
import { PermissionScreen } from '../../src/screens/PermissionScreen';

declare global {
  interface Window {
    events: string[];
    holdPresses: typeof holdPresses;
    /** Asks for the choice once shown, after a work that ends when the test calls `endWork`. */
    ask(): void;
    endWork(): void;
    showChoice(): void;
    dropFirst(): void;
    pageFocus(id: string): void;
  }
}
window.events = [];
const note = (text: string) => window.events.push(text);

/**
 * Two dialogs inside a panel-like `app`. With `panel`, a single panel Escape handler closes the
 * first open one of A then B; `refuse` makes A's owner ignore close requests.
 */
function Dialogs({ panel, refuse }: { panel: boolean; refuse: boolean }) {
  const [a, setA] = useState(false);
  const [b, setB] = useState(false);
  const open = useRef({ a, b });
  open.current = { a, b };
  const closeA = () => {
    note('close a');
    if (!refuse) setA(false);
  };
  const closeB = () => {
    note('close b');
    setB(false);
  };
  useEffect(() => {
    if (!panel) return;
    const onKey = (event: KeyboardEvent) =>
      closeFirstOpen(event, [
        [open.current.a, closeA],
        [open.current.b, closeB],
      ]);
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });
  return (
    <main className="app" style={{ position: 'absolute', top: 30, left: 50, width: '60vw', height: '60vh' }}>
      <button id="open-a" onClick={() => setA(true)}>
        Open A
      </button>
      <button id="open-b" onClick={() => setB(true)}>
        Open B
      </button>
      {a && (
        <ModalDialog label="Dialog A" onClose={closeA}>
          <div className="dlg" id="content-a" onMouseDown={stopPress}>
            <p>Dialog A</p>
            <input id="field-a" />
            <button id="open-b-inside" onClick={() => setB(true)}>
              Open B
            </button>
          </div>
        </ModalDialog>
      )}
      {b && (
        <ModalDialog label="Dialog B" alert onClose={closeB}>
          <div className="dlg" id="content-b" onMouseDown={stopPress}>
            <p>Dialog B</p>
            <button id="in-b">Keep</button>
          </div>
        </ModalDialog>
      )}
    </main>
  );
}

function Menu() {
  const [open, setOpen] = useState(false);
  return (
    <div className="pwrap" id="menu" onKeyDown={(event) => menuKeys(event, open, () => setOpen((o) => !o))}>
      <button id="menu-button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        More
      </button>
      {open && (
        <div role="menu" className="pop">
          <button role="menuitem" id="item-rename">
            Rename
          </button>
          <button role="menuitem" id="item-off" disabled>
            Unavailable
          </button>
          <button role="menuitemcheckbox" aria-checked="false" id="item-trash">
            Move to Trash
          </button>
        </div>
      )}
    </div>
  );
}

/** Two buttons under the focus keeper, and `holdPresses` for the test to call. */
function Presses() {
  useEffect(() => keepFocus(), []);
  window.holdPresses = holdPresses;
  return (
    <main className="app">
      <button id="first">First</button>
      <button id="second">Second</button>
    </main>
  );
}

/** A field and two buttons under the focus keeper, and a choice asked for before it shows. */
function Asked() {
  const [choice, setChoice] = useState(false);
  const [first, setFirst] = useState(true);
  useEffect(() => keepFocus(), []);
  window.ask = () => focusChoiceWhenShown(new Promise<void>((resolve) => (window.endWork = resolve)));
  window.showChoice = () => setChoice(true);
  window.dropFirst = () => setFirst(false);
  window.pageFocus = (id) => moveFocus(document.getElementById(id)!);
  return (
    <main className="app">
      <input id="field" aria-label="Field" />
      {first && <button id="first">First</button>}
      <button id="second">Second</button>
      {choice && (
        <button id="choice" {...CHOICE}>
          Choice
        </button>
      )}
    </main>
  );
}

function Permission({ error }: { error: string }) {
  return (
    <main className="app">
      <PermissionScreen
        error={error}
        recheckFailed={false}
        onAllow={() => note('allow')}
        onCheckAgain={() => note('check')}
        onOpenSettings={() => note('settings')}
        onRelaunch={() => note('relaunch')}
      />
    </main>
  );
}

const params = new URLSearchParams(location.search);
const fixtures: Record<string, () => ReactElement> = {
  dialogs: () => <Dialogs panel={params.has('panel')} refuse={params.has('refuse')} />,
  menu: () => <Menu />,
  presses: () => <Presses />,
  asked: () => <Asked />,
  permission: () => <Permission error={params.get('error') ?? ''} />,
};
const fixture = fixtures[params.get('case') ?? ''] ?? (() => <p>Unknown case</p>);
createRoot(document.getElementById('root')!).render(fixture());
