// The page of a view chosen in the navigation tree (a view of a module's views, or a report):
// its view node run as "Show output" runs it, shown by the viewer that the view vendor registry
// finds for the node's vendor, as the canvas shows a port's view.
import { Button, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useRef, useState } from "react";

import { type ViewVendor, ViewVendorRegistry } from "../registries/view_vendors";
import type { ObjectProxy } from "../rpc/proxy";
import { describeError } from "./errors";
import { ReportTexts } from "./reports";
import type { WorkflowModel } from "./workflow_model";

export const ModelViewTexts = {
  noView: "The view is not among the module's views.",
  noViewer: "This kind of view cannot be shown here.",
};

// The view of that id among the models' views, run, with the viewer that viewerOf finds for its
// vendor. Fails with the page's text when no model holds the view (or no view is named) or no
// viewer shows its kind (the run's engine then released), and with the run's own error when
// the run fails.
export async function openShownView(
  models: readonly (WorkflowModel | null)[],
  viewId: string,
  viewerOf: (vendor: ObjectProxy) => Promise<ViewVendor | null>,
): Promise<{ Viewer: ViewVendor["component"]; engine: ObjectProxy }> {
  // A report whose view node could not be read names no view.
  if (!viewId) throw new Error(ModelViewTexts.noView);
  for (const model of models) {
    const view = model?.openModelView ? await model.openModelView(viewId) : null;
    if (!view) continue;
    const viewer = await viewerOf(view.vendor).catch((e: unknown) => {
      view.engine.$dispose();
      throw e;
    });
    if (!viewer) {
      view.engine.$dispose();
      throw new Error(ModelViewTexts.noViewer);
    }
    return { Viewer: viewer.component, engine: view.engine };
  }
  throw new Error(ModelViewTexts.noView);
}

// models: the models of the modules the view may belong to (a report's view is looked for in
// each of its package's modules, a module's view in its own).
// (Asked once for each view opened.) addToReports: adds the view to its package's reports
// (none: the page offers no such command, as for a report).
export function ModelViewPage({
  models,
  viewId,
  caption,
  addToReports,
}: {
  models: () => readonly (WorkflowModel | null)[];
  viewId: string;
  caption: string;
  addToReports?: () => Promise<void>;
}) {
  const modelsOf = useRef(models);
  modelsOf.current = models;
  const [shown, setShown] = useState<{ Viewer: ViewVendor["component"]; engine: ObjectProxy } | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let engine: ObjectProxy | null = null;
    setShown(null);
    setError(null);
    openShownView(modelsOf.current(), viewId, (vendor) => ViewVendorRegistry.getViewVendor(vendor)).then(
      (found) => {
        if (!live) return found.engine.$dispose();
        engine = found.engine;
        setShown(found);
      },
      (e: unknown) => {
        if (live) setError(describeError(e).map((l) => l.message).join("\n"));
      },
    );
    return () => {
      live = false;
      engine?.$dispose();
    };
  }, [viewId]);
  const onError = (e: unknown) => setError(describeError(e).map((l) => l.message).join("\n"));
  const [adding, setAdding] = useState(false);
  const add = () => {
    setAdding(true);
    addToReports!()
      .catch(onError)
      .finally(() => setAdding(false));
  };
  return (
    <div className="table-panel model-view-page">
      {addToReports && (
        <div>
          <Button small minimal icon="add-to-artifact" text={ReportTexts.add} loading={adding} onClick={add} />
        </div>
      )}
      {error && <div className="inspector-error">{error}</div>}
      {shown ? <shown.Viewer view={shown.engine} onError={onError} caption={caption} /> : !error && <NonIdealState icon={<Spinner size={20} />} />}
    </div>
  );
}
