// The grids (ag-grid): the output table's browser and the table view, loaded when one is first
// shown. Their module brings the grid's style sheets, which then join the page's only with it:
// every other element of the page is matched against the grid's many rules no longer (a large
// workflow's canvas drew a tenth slower with them).
import { type ComponentProps, Suspense, lazy } from "react";

import type { BrowseViewer as BrowseViewerComponent } from "../viewers/browse/BrowseViewer";
import type { TableBrowser as TableBrowserComponent } from "./TableBrowser";

const LazyTableBrowser = lazy(() => import("./TableBrowser").then((m) => ({ default: m.TableBrowser })));
const LazyBrowseViewer = lazy(() => import("../viewers/browse/BrowseViewer").then((m) => ({ default: m.BrowseViewer })));

export function TableBrowser(props: ComponentProps<typeof TableBrowserComponent>) {
  return (
    <Suspense fallback={null}>
      <LazyTableBrowser {...props} />
    </Suspense>
  );
}

export function BrowseViewer(props: ComponentProps<typeof BrowseViewerComponent>) {
  return (
    <Suspense fallback={null}>
      <LazyBrowseViewer {...props} />
    </Suspense>
  );
}
