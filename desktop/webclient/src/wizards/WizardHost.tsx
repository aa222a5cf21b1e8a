// Opens a node's wizard: the wizard registered for the node's kind (the registry's look-up),
// else the generic component step. Before the form shows, the sources of the input ports the
// wizard asks for are run (as a run is: the canvas's inspection closed meanwhile), then the
// node's settings are opened for the wizard (an inspection of its own, closed with the form).
import { Spinner } from "@blueprintjs/core";
import { useEffect, useMemo, useState } from "react";

import type { IQZEnumTypeInfoService_Proxy } from "../generated/qz.core.rpc";
import { WizardVendorRegistry } from "../registries/wizard_vendors";
import type { CanvasController, Inspection, WorkflowModel } from "../app/workflow_model";
import { GenericComponentWizard } from "./generic";
import { WizardForm } from "./WizardForm";
import { type WizardScope, WizardSession, WizardTexts, type WizardVendor } from "./wizard";

export const WizardHostTexts = {
  noSettings: (caption: string) => `The node ${caption} has no settings to edit`,
} as const;

interface Opened {
  readonly vendor: WizardVendor;
  readonly inspection: Inspection;
}

export function WizardHost({
  controller,
  model,
  nodeId,
  caption,
  enums,
  openWizard,
  onRun,
  onClose,
  onError,
}: {
  controller: CanvasController;
  model: WorkflowModel;
  nodeId: string;
  caption: string;
  enums: IQZEnumTypeInfoService_Proxy | null;
  // Opens another node's wizard over this one.
  openWizard(nodeId: string): void;
  // The sources of the inputs ran: the canvas draws the states read after.
  onRun?(): void;
  onClose(applied: boolean): void;
  onError(e: unknown): void;
}) {
  const [opened, setOpened] = useState<Opened | null>(null);
  useEffect(() => {
    let alive = true;
    let inspection: Inspection | null = null;
    (async () => {
      const access = model.wizardAccess!(nodeId);
      const vendor = (await WizardVendorRegistry.getNodeWizardVendor(access.node)) ?? GenericComponentWizard;
      if (vendor.activateInputs && access.inputs.length > 0) {
        const ports = vendor.activateInputs === true ? undefined : vendor.activateInputs;
        // A source that fails leaves its input empty: the wizard still edits the settings.
        await controller.asRun(() => access.activateInputs(ports)).catch(onError);
        onRun?.();
      }
      if (!alive) return;
      inspection = (await model.inspect?.(nodeId)) ?? null;
      if (!inspection) throw new Error(WizardHostTexts.noSettings(caption));
      if (alive) setOpened({ vendor, inspection });
      else await inspection.close();
    })().catch((e: unknown) => {
      if (!alive) return;
      onError(e);
      onClose(false);
    });
    return () => {
      alive = false;
      void inspection?.close().catch(() => undefined);
    };
    // Opened once per node.
  }, [nodeId]);
  const scope = useMemo((): WizardScope | null => {
    if (!opened) return null;
    const { inspection } = opened;
    const session = new WizardSession(
      () => inspection,
      (i, change) => controller.configure(i, change),
    );
    return {
      node: { id: nodeId, caption },
      settings: session.source(inspection.editor),
      session,
      enums,
      access: model.wizardAccess!(nodeId),
      openWizard,
      onError,
    };
  }, [opened]);
  // The steps once per opening: a step's panel keeps its state while the form is open.
  const steps = useMemo(() => (opened && scope ? opened.vendor.steps(scope) : []), [opened, scope]);
  if (!opened || !scope)
    return (
      <div className="wizard-opening" role="status" aria-label={WizardTexts.title(caption)}>
        <Spinner size={32} />
      </div>
    );
  return <WizardForm title={opened.vendor.caption ?? WizardTexts.title(caption)} steps={steps} scope={scope} onClose={onClose} />;
}
