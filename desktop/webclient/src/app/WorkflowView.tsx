// A module's workflow: the canvas over the module's workflow model, when there is one.
import { NonIdealState } from "@blueprintjs/core";
import { memo, useMemo, useState } from "react";

import { ErrorBox } from "./ErrorBox";
import { WorkflowCanvas } from "./WorkflowCanvas";
import type { WorkflowModel } from "./workflow_model";
import { ProxyWorkflowModel } from "./workflow_proxy_model";
import type { ModuleEntry, PackageEntry } from "./workbench";

export const WorkflowView = memo(function WorkflowView({
  module,
  model,
  selectNode = null,
  editNode = null,
  active = true,
  docId,
}: {
  pkg: PackageEntry;
  module: ModuleEntry;
  model?: WorkflowModel | null;
  // The node to select on the canvas.
  selectNode?: string | null;
  // A node whose editor opens (each request anew).
  editNode?: { readonly nodeId: string } | null;
  run(a: () => Promise<unknown>): void;
  // Whether the workflow is the workbench's current document.
  active?: boolean;
  // The workbench's document that shows it.
  docId?: string;
}) {
  const [error, setError] = useState<unknown>(null);
  const shown = useMemo(() => (model === undefined ? new ProxyWorkflowModel(module.item) : model), [model, module]);
  return (
    <div className="view workflow-view">
      {shown ? (
        <WorkflowCanvas model={shown} onError={setError} selectNode={selectNode} editNode={editNode} active={active} {...(docId ? { viewOwner: docId } : {})} />
      ) : (
        <NonIdealState icon="flow-branch" description="The workflow of this module cannot be shown yet." />
      )}
      {error != null && <ErrorBox error={error} onClose={() => setError(null)} />}
    </div>
  );
});
