// The settings page's values held by the main panel: the access flags (read again on every visit),
// the "Minimize on record" preference and the shortcut key caps of this platform.

import { useMemo } from 'react';
import { osName } from '../start';
import { askExecutable, useAccess, type AskAccess } from '../settings/access';
import { shortcutKeys } from '../settings/keys';
import { useMinimizeOnRecord } from '../settings/useMinimizeOnRecord';

export function useSettingsPage(shown: boolean, ask: AskAccess = askExecutable) {
  const { access, allow } = useAccess(shown, ask);
  const [minimizeOnRecord, setMinimizeOnRecord] = useMinimizeOnRecord();
  const keys = useMemo(() => shortcutKeys(osName(navigator.platform ?? '', navigator.userAgent ?? '')), []);
  return { access, allow, minimizeOnRecord, setMinimizeOnRecord, keys };
}
