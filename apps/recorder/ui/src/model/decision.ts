// The texts that ask for the stopped clip's decision before something else may happen: they offer
// its sync only when its artwork's clips may sync.

/**
 * What asks for the stopped clip's decision before something else may happen (`before`: "recording",
 * "updating"). Sync is offered only when the artwork's clips may sync; else the text says why, as the
 * decision's Sync does (`problem`: its artwork's `syncProblem`).
 */
export function decisionAsk(before: string, problem: string | null): string {
  return problem === null
    ? `Keep, sync or delete the stopped clip before ${before}.`
    : `Keep or delete the stopped clip before ${before}. ${problem}`;
}
