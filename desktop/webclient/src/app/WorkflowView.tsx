// A module's workflow: the canvas over the module's workflow model, when there is one.
import { useMemo, useState } from "react";

import { ErrorBox } from "./ErrorBox";
import { WorkflowCanvas } from "./WorkflowCanvas";
import type { WorkflowModel } from "./workflow_model";
import { ProxyWorkflowModel } from "./workflow_proxy_model";
import type { ModuleEntry, PackageEntry } from "./workbench";

export function WorkflowView({
  module,
  model,
  selectNode = null,
}: {
  pkg: PackageEntry;
  module: ModuleEntry;
  model?: WorkflowModel | null;
  // The node to select on the canvas.
  selectNode?: string | null;
  run(a: () => Promise<unknown>): void;
}) {
  const [error, setError] = useState<unknown>(null);
  const shown = useMemo(() => (model === undefined ? new ProxyWorkflowModel(module.item) : model), [model, module]);
  return (
    <div className="view workflow-view">
      <h2>{module.name}</h2>
      {shown ? (
        <WorkflowCanvas model={shown} onError={setError} selectNode={selectNode} />
      ) : (
        <p>The workflow of this module cannot be shown yet.</p>
      )}
      {error != null && <ErrorBox error={error} onClose={() => setError(null)} />}
    </div>
  );
}
