// The chooser window's surface. Its window picker is built on top of this frame.

import { BrandLockup } from '../components';

export function ChooserSurface({ preview }: { preview: boolean }) {
  return (
    <div className="pkx" data-preview={preview ? 'true' : undefined}>
      <div className="top" data-drag-region="">
        <BrandLockup />
      </div>
    </div>
  );
}
