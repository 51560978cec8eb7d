import { describe, expect, it } from 'vitest';
import { applyProgress, newGauge } from '../src/model/gauge';

describe('the progress gauge', () => {
  const gauge = newGauge('art', 125, 'save', 1000);
  const event = { phase: 'save', done: 3, total: 8, bytes: 1200, outputSeconds: 4 };

  it('drops an event while no gauge exists', () => {
    expect(applyProgress(null, event, 5000)).toBeNull();
  });

  it('keeps the phase clock within a phase and restarts it on a new phase', () => {
    const same = applyProgress(gauge, event, 5000)!;
    expect(same).toEqual({ ...gauge, done: 3, total: 8, bytes: 1200, outputSeconds: 4, startedAt: 1000 });
    const next = applyProgress(same, { ...event, phase: 'lapse', done: 0 }, 9000)!;
    expect(next).toMatchObject({ phase: 'lapse', done: 0, startedAt: 9000, artworkId: 'art', seconds: 125 });
  });

  it('keeps the last numbers when an event carries no usable ones', () => {
    const same = applyProgress(gauge, event, 5000)!;
    const odd = { phase: 'save', done: Number.NaN, total: undefined as unknown as number, bytes: 1, outputSeconds: 4 };
    expect(applyProgress(same, odd, 6000)).toMatchObject({ done: 3, total: 8, bytes: 1 });
  });
});
