// The "Minimize on record" preference: read once from storage, written at once when flipped.

import { useCallback, useState } from 'react';
import { readMinimizeOnRecord, writeMinimizeOnRecord } from '../storage';

export function useMinimizeOnRecord(): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(readMinimizeOnRecord);
  const change = useCallback((next: boolean) => {
    setOn(next);
    writeMinimizeOnRecord(next);
  }, []);
  return [on, change];
}
