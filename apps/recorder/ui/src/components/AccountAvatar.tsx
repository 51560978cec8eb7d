export interface AccountAvatarProps {
  initial: string;
  src?: string | null;
  large?: boolean;
}

/** The account's picture, or its initial when it has none: decoration, which a screen reader skips. */
export function AccountAvatar({ initial, src, large }: AccountAvatarProps) {
  return (
    <span className={large ? 'avt lg' : 'avt'} aria-hidden="true">
      {src ? <img src={src} alt="" /> : initial}
    </span>
  );
}
