export interface AccountAvatarProps {
  initial: string;
  src?: string | null;
  large?: boolean;
}

/** The account's picture, or its initial when it has none. */
export function AccountAvatar({ initial, src, large }: AccountAvatarProps) {
  return <span className={large ? 'avt lg' : 'avt'}>{src ? <img src={src} alt="" /> : initial}</span>;
}
