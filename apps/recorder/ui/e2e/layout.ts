// Layout faults a screenshot would show, found in the page itself so that both engines can be
// asked (Chromium through playwright, WebKitGTK through WebDriver's execute script).

/**
 * Runs in the page; keep it self-contained. Gives one line a fault:
 * - a control or heading that sticks out of the window and cannot be scrolled to;
 * - a control whose text is clipped without an ellipsis;
 * - two controls laid over each other (neither inside the other).
 * Only what shows counts, and under an open modal dialog only the dialog. The eye button inside a
 * password field and a clip's more button lie on their neighbour by design.
 */
export function layoutFaults(): string[] {
  const LAID_ON = '.in-eye, .cmore';
  const faults: string[] = [];
  const modal = document.querySelector('dialog[open]');
  const scope: ParentNode = modal ?? document;
  const shown = (el: Element) =>
    el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && el.getClientRects().length > 0;
  const name = (el: Element) => {
    const label = el.getAttribute('aria-label') ?? (el.textContent ?? '').trim().slice(0, 40);
    return `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${label}"`;
  };
  const scrolls = (el: Element) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      const y = /auto|scroll/.test(s.overflowY) && p.scrollHeight > p.clientHeight + 1;
      const x = /auto|scroll/.test(s.overflowX) && p.scrollWidth > p.clientWidth + 1;
      if (x || y) return true;
    }
    return false;
  };
  const controls = [...scope.querySelectorAll('button, input, a[href], [role=switch], h1, h2, h3')].filter(shown);
  const width = document.documentElement.clientWidth;
  const height = document.documentElement.clientHeight;
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    if ((r.right > width + 1 || r.bottom > height + 1 || r.left < -1 || r.top < -1) && !scrolls(el)) {
      faults.push(`outside the window: ${name(el)}`);
    }
    const s = getComputedStyle(el);
    if (s.overflowX !== 'visible' && s.textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1 && el.tagName !== 'INPUT') {
      faults.push(`text clipped: ${name(el)}`);
    }
  }
  /** The part of the element its clipping ancestors let show. */
  const visible = (el: Element) => {
    const r = el.getBoundingClientRect();
    let [left, top, right, bottom] = [r.left, r.top, r.right, r.bottom];
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = p.getBoundingClientRect();
      [left, top, right, bottom] = [Math.max(left, c.left), Math.max(top, c.top), Math.min(right, c.right), Math.min(bottom, c.bottom)];
    }
    return { left, top, right, bottom };
  };
  const boxes = controls.filter((el) => el.tagName !== 'H1' && el.tagName !== 'H2' && el.tagName !== 'H3');
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i]!;
      const b = boxes[j]!;
      if (a.contains(b) || b.contains(a) || a.matches(LAID_ON) || b.matches(LAID_ON)) continue;
      const ra = visible(a);
      const rb = visible(b);
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w > 2 && h > 2) faults.push(`overlap: ${name(a)} and ${name(b)}`);
    }
  }
  return faults;
}
