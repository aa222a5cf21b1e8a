// The sampling node's editor. Its sampling step holds the method, whether the size is a row
// count or a percentage, the size, the block size of the random uniform method, where a
// sequence is taken, whether every stratum keeps a row and the seed of the random numbers (a
// seed gives one sample); below the sampling's settings the sample's size as
// the node counts it for these settings: each change is written to the node at once (the
// wizard's changes are kept until Finish otherwise) and the node's count and share are read
// again; Cancel writes back the values the editor found. Its columns step marks the columns that define the strata of the stratified method
// (the first of them is the biased method's column), and its factors step gives each value of
// that column its factor for the biased method (components/bias_factors.tsx).
import { Callout, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useRef, useState } from "react";

import { IQZSamplingEngine_Proxy } from "../../generated/qz.sampling.rpc";
import { IQZSamplingComponentVendor_GUID } from "../../generated/qz.sampling";
import { PropertyGrid } from "../../propinspector/PropertyGrid";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { biasFactorsStep } from "../bias_factors";
import { RandomFields, groupSource, settingsObject, useAsync } from "../shared";
import { usedColumnsStep } from "../used_columns";
import { type SampleSize, readSampleSize, serialAsks, sizeText } from "./sample_size";

export const SamplingVendorGuid = IQZSamplingComponentVendor_GUID;

export const SamplingTexts = {
  sampling: "Sampling",
  columns: "Strata",
  column: "Column",
  used: "Defines the strata",
  size: "Sample",
  random: "Random numbers",
  nothing: "Nothing reaches the input: link it and run its source",
  noNode: "The node is not a sampling node",
} as const;

// The sampling's settings in the editor's order, under the captions of their metadata.
export const SamplingFields = [
  { name: "SamplingMethod" },
  { name: "SamplingType" },
  { name: "SamplingRecordCount" },
  { name: "GroupSamplingType" },
  { name: "GroupSize" },
  { name: "SamplingPlace" },
  { name: "CompleteUniqueValues" },
] as const;

async function engine(scope: WizardScope): Promise<IQZSamplingEngine_Proxy> {
  const found = await settingsObject(scope, IQZSamplingEngine_Proxy);
  if (!found) throw new Error(SamplingTexts.noNode);
  return found;
}

// The node's count and share for the settings as they are after the kept changes are written.
async function liveSize(scope: WizardScope): Promise<SampleSize> {
  return scope.session.applyThen(
    async () => {
      const sampling = await (await engine(scope)).get_Sampling();
      if (!sampling) throw new Error(SamplingTexts.noNode);
      return readSampleSize(sampling);
    },
    // Cancel writes back the values the editor found.
    { read: true, restorable: true },
  );
}

function samplingStep(): WizardStep {
  function Sampling({ scope }: { scope: WizardScope }) {
    const source = useAsync(async () => ({ sampling: await groupSource(scope, "Sampling"), random: await groupSource(scope, "Random") }), [scope]);
    const [size, setSize] = useState<{ size?: SampleSize; error?: string } | null>(null);
    // A change is being written and counted.
    const [pending, setPending] = useState(true);
    const step = useRef<HTMLDivElement>(null);
    useEffect(() => {
      const asks = serialAsks({
        run: () => liveSize(scope),
        answered: (a) => setSize(a.error !== undefined ? { error: a.error } : { size: a.value! }),
        pending: setPending,
        typing: () => {
          const field = document.activeElement;
          return field instanceof HTMLInputElement && field.type !== "checkbox" && step.current?.contains(field) ? field : null;
        },
      });
      asks.ask();
      const unsubscribe = scope.session.subscribe((change) => {
        if (change === "kept") asks.ask();
      });
      return () => {
        asks.stop();
        unsubscribe();
      };
    }, [scope]);
    if (source.loading) return <Spinner size={24} />;
    if (source.error !== undefined) return <Callout intent="danger">{source.error}</Callout>;
    if (!source.value?.sampling) return <NonIdealState icon="cog" description={SamplingTexts.noNode} />;
    const { sampling, random } = source.value;
    return (
      <div className="sampling-step" ref={step}>
        <PropertyGrid source={sampling} enums={scope.enums} fields={SamplingFields} />
        <p className={pending ? "sampling-size sampling-size-pending" : "sampling-size"} aria-label={SamplingTexts.size} aria-busy={pending}>
          {size === null ? <Spinner size={16} /> : size.error !== undefined ? <span className="inspector-error">{size.error}</span> : `${SamplingTexts.size}: ${sizeText(size.size!)}`}
        </p>
        {random && (
          <section className="component-section">
            <h6 className="bp6-heading">{SamplingTexts.random}</h6>
            <PropertyGrid source={random} enums={scope.enums} fields={RandomFields} />
          </section>
        )}
      </div>
    );
  }
  return { id: "sampling", title: SamplingTexts.sampling, render: (scope) => <Sampling scope={scope} /> };
}

function strataStep(): WizardStep {
  return usedColumnsStep({
    id: "sampling-strata",
    prefix: "sampling",
    texts: { title: SamplingTexts.columns, column: SamplingTexts.column, used: SamplingTexts.used, nothing: SamplingTexts.nothing },
    defs: async (scope) => (await engine(scope)).get_ColumnDefs(),
  });
}

function factorsStep(): WizardStep {
  return biasFactorsStep({
    id: "sampling-factors",
    prefix: "sampling-factor",
    source: async (scope) => {
      const found = await engine(scope);
      return {
        method: async () => {
          const sampling = await found.get_Sampling();
          if (!sampling) throw new Error(SamplingTexts.noNode);
          return sampling.get_SamplingMethod();
        },
        columnDefs: () => found.get_ColumnDefs(),
        tunedSource: () => found.get_TuneDataSource(),
      };
    },
  });
}

export const SamplingWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [samplingStep(), strataStep(), factorsStep(), doneStep()],
};
