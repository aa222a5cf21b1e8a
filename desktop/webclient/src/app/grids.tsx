// The grids (ag-grid): the output table's browser and the table view, loaded when one is first
// shown. Their module brings the grid's style sheets, which then join the page's only with it:
// every other element of the page is matched against the grid's many rules no longer (a large
// workflow's canvas drew a tenth slower with them).
//
// While the grid's part loads, the wrapper stands for it: it owns the table's cache (disposed
// when the wrapper goes, also when the grid never came), holds the view's input notices that
// come before the viewer follows them, and shows a part that failed to load as a message (the
// next showing loads it again).
import { NonIdealState } from "@blueprintjs/core";
import { Component, type ComponentProps, type ReactNode, Suspense, lazy, useEffect, useMemo } from "react";

import type { BrowseViewer as BrowseViewerComponent } from "../viewers/browse/BrowseViewer";
import { heldFollow, retryingLazy } from "./grid_loading";
import type { TableBrowser as TableBrowserComponent } from "./TableBrowser";

export const GridTexts = {
  notShown: "The table could not be shown.",
};

const tableBrowser = retryingLazy(() => import("./TableBrowser").then((m) => m.TableBrowser), lazy);
const browseViewer = retryingLazy(() => import("../viewers/browse/BrowseViewer").then((m) => m.BrowseViewer), lazy);

// A grid that failed (its part did not load, or it threw while drawing): the message in its place,
// the failure told to the view's error handler.
class GridBoundary extends Component<{ onError(e: unknown): void; children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(e: unknown): void {
    this.props.onError(e);
  }

  override render(): ReactNode {
    if (this.state.failed) return <NonIdealState icon="error" description={GridTexts.notShown} />;
    return this.props.children;
  }
}

export function TableBrowser(props: ComponentProps<typeof TableBrowserComponent>) {
  const { table } = props;
  // The browser disposes the cache as it closes; a view closed before it came does here.
  useEffect(
    () => () => {
      void table.cache.dispose();
    },
    [table],
  );
  const Browser = tableBrowser();
  return (
    <GridBoundary onError={props.onError}>
      <Suspense fallback={null}>
        <Browser {...props} />
      </Suspense>
    </GridBoundary>
  );
}

export function BrowseViewer(props: ComponentProps<typeof BrowseViewerComponent>) {
  const { follow } = props;
  const held = useMemo(() => (follow ? heldFollow(follow) : undefined), [follow]);
  useEffect(() => held?.hold(), [held]);
  const Viewer = browseViewer();
  return (
    <GridBoundary onError={props.onError}>
      <Suspense fallback={null}>
        <Viewer {...props} follow={held?.follow} />
      </Suspense>
    </GridBoundary>
  );
}
