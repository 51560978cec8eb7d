import { BrandLockup } from '../components';

/** Shown while the stored session is read. */
export function BootScreen() {
  return (
    <div className="boot" data-drag-region="">
      <BrandLockup />
    </div>
  );
}
