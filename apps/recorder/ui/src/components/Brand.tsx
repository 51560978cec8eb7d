// The brand mark, drawn inline (the page never loads the brand images), and the lockup with the name.

export function BrandMark() {
  return (
    <svg className="mk" viewBox="0 0 32 32" fill="none" stroke="currentColor" aria-hidden="true" focusable="false">
      <rect x="2.6" y="2.6" width="26.8" height="26.8" strokeWidth="1.6" />
      <rect x="6.8" y="6.8" width="18.4" height="18.4" strokeWidth="1.4" />
      <path d="M2.6 2.6l4.2 4.2M29.4 2.6l-4.2 4.2M2.6 29.4l4.2-4.2M29.4 29.4l-4.2-4.2" strokeWidth="1.4" />
    </svg>
  );
}

export function BrandLockup() {
  return (
    <div className="lockup">
      <BrandMark />
      <span className="lw">Tavrin</span>
    </div>
  );
}
