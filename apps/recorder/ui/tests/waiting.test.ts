import { describe, expect, it } from 'vitest';
import { parseWaiting, WAITING_KEY } from '../src/model/waiting';

const CLIP = { artworkId: 'a1', title: 'Harbor study', take: 3, seconds: 42.5, path: '/home/artist/Videos/Tavrin/harbor/take-3.mp4' };
const stored = (clip: Record<string, unknown>) => JSON.stringify({ acct: [clip] });

describe(`the stopped clips stored under ${WAITING_KEY}`, () => {
  it('reads a clip with its numbers as they were stored, and one without them as 0', () => {
    expect(parseWaiting(stored(CLIP)).acct).toEqual([CLIP]);
    const { artworkId, path } = CLIP;
    expect(parseWaiting(stored({ artworkId, path })).acct).toEqual([{ artworkId, path, title: '', take: 0, seconds: 0 }]);
  });

  // A number no take could have is not shown as one: the entry is left out, the others are read.
  it.each([
    ['a negative length', { seconds: -5 }],
    ['a length of ages', { seconds: 1e308 }],
    ['a length that is no number', { seconds: '42' }],
    ['a take between two numbers', { take: 1.5 }],
    ['a take of 0', { take: 0 }],
    ['a negative take', { take: -2 }],
    ['a take past any count', { take: 1e21 }],
  ])('leaves out a clip with %s', (_, bad) => {
    const other = { ...CLIP, path: '/home/artist/Videos/Tavrin/harbor/take-4.mp4', take: 4 };
    const text = JSON.stringify({ acct: [{ ...CLIP, ...bad }, other] });
    expect(parseWaiting(text).acct).toEqual([other]);
  });
});
