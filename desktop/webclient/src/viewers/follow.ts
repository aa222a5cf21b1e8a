// How a viewer follows the output its view shows: after each of the output's notices the view
// is taken over the output again, one refresh at a time (notices come in bursts: closed,
// changed, opened; the ones that came meanwhile are taken together by the next).
import type { ViewFollow } from "../registries/view_vendors";

export interface FollowedOutput {
  // Each notice as it comes, before its refresh (what the viewer holds is no longer current).
  changed?(): void;
  // The view ran over the output again: read it anew.
  reload(): void;
  // The output is not open: the view was not run, its former results went with its input.
  empty(): void;
  // The refresh failed: its text.
  fail(text: string): void;
}

// Gives the end of the following: no refresh starts after it, none that runs is shown.
export function followOutput(follow: ViewFollow, shown: FollowedOutput): () => void {
  let alive = true;
  let queued = false;
  let running: Promise<void> = Promise.resolve();
  const changed = () => {
    shown.changed?.();
    if (queued) return;
    queued = true;
    running = running.then(async () => {
      queued = false;
      if (!alive) return;
      try {
        const ran = await follow.refresh();
        if (!alive) return;
        if (ran) shown.reload();
        else shown.empty();
      } catch (e) {
        if (alive) shown.fail(e instanceof Error ? e.message : String(e));
      }
    });
  };
  const off = follow.onChange(changed);
  return () => {
    alive = false;
    off();
  };
}
