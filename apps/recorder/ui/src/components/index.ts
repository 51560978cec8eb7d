export { AccountAvatar } from './AccountAvatar';
export { BrandLockup, BrandMark } from './Brand';
export { closeFirstOpen, type EscapeStep } from './escape';
export { Icon, type IconName } from './Icon';
export { KeyCaps } from './KeyCaps';
export { menuKeys } from './menuKeys';
export { ModalDialog, stopPress } from './ModalDialog';
export { Tooltip } from './Tooltip';
export { usePopover } from './usePopover';
