// A module's workflow.
import type { ModuleEntry, PackageEntry } from "./workbench";

export function WorkflowView({ module }: { pkg: PackageEntry; module: ModuleEntry; run(a: () => Promise<unknown>): void }) {
  return (
    <div className="view workflow-view">
      <h2>{module.name}</h2>
    </div>
  );
}
