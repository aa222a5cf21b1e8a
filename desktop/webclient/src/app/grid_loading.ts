// What stands for a grid while its part of the page loads: its load forgotten when it failed,
// and the view's input notices held until the viewer follows them.
import type { ViewFollow } from "../registries/view_vendors";

// The lazily loaded component (wrap: React's lazy) made again after a failed load, so that its
// next showing imports it again rather than failing with the former error.
export function retryingLazy<C, L>(load: () => Promise<C>, wrap: (ctor: () => Promise<{ default: C }>) => L): () => L {
  const make = (): L =>
    wrap(() =>
      load().then(
        (c) => ({ default: c }),
        (e: unknown) => {
          current = make();
          throw e;
        },
      ),
    );
  let current = make();
  return () => current;
}

// The view's following as the viewer sees it: hold() follows the view's notices from the
// wrapper's showing; one that came while no viewer followed (its part still loading) is told
// to the first viewer that follows, which then refreshes its view.
export function heldFollow(follow: ViewFollow): { follow: ViewFollow; hold(): () => void } {
  const listeners = new Set<() => void>();
  let missed = false;
  const held: ViewFollow = {
    onChange(listener) {
      listeners.add(listener);
      if (missed) {
        missed = false;
        listener();
      }
      return () => void listeners.delete(listener);
    },
    refresh: () => follow.refresh(),
    dispose: () => follow.dispose(),
  };
  if (follow.failure) held.failure = () => follow.failure!();
  return {
    follow: held,
    hold: () =>
      follow.onChange(() => {
        if (listeners.size === 0) missed = true;
        for (const listener of [...listeners]) listener();
      }),
  };
}
