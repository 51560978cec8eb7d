// Keeps the status item's title and menu in step with the panel: each is sent when the panel starts
// and again only when its text changes. Failures are dropped; the next change sends again.

import { useEffect, useRef } from 'react';
import { executable, type TrayModel } from '../bridge';

export function useStatusItem(title: string, model: TrayModel): void {
  const sentTitle = useRef<string | null>(null);
  const sentModel = useRef<string | null>(null);
  const modelText = JSON.stringify(model);

  useEffect(() => {
    if (sentTitle.current === title) return;
    sentTitle.current = title;
    executable.set_tray_label({ label: title }).catch(() => {});
  }, [title]);

  useEffect(() => {
    if (sentModel.current === modelText) return;
    sentModel.current = modelText;
    executable.set_tray_menu({ model: JSON.parse(modelText) as TrayModel }).catch(() => {});
  }, [modelText]);
}
