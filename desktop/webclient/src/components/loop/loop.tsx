// The loop node's editor: the node it runs, how often (a count, until a condition on an output
// variable holds, or once per group of rows), how the iterations run (in parallel, with how
// many threads, identifiers appended, errors ignored), the variables (the output variable the
// condition tests, the input variable set to the iteration) and how the groups are made. The
// iteration settings are the loop component's own: they are edited in a grid of their own
// beside the settings of the node it runs.
import { doneStep } from "../../wizards/steps";
import type { WizardVendor } from "../../wizards/wizard";
import { componentPropertiesStep, sourceNodeStep } from "../shared";

// The loop kind's vendor GUID (IQZLoopComponentVendor).
export const LoopVendorGuid = "{9875BC6A-17A2-465F-B37A-7B300AC52324}";

export const LoopTexts = {
  caption: "Loop",
  iterations: "Iterations",
  variables: "Variables",
  groups: "Groups",
} as const;

export const LoopIterationFields = [
  { name: "LoopKind", form: "radio", caption: "Loop kind" },
  { name: "IterationCount", caption: "Iteration count" },
  { name: "TerminateCondition", caption: "Terminating condition" },
  { name: "CompareValue", caption: "Compare value" },
  { name: "ParallelProcessing", caption: "Parallel processing" },
  { name: "MaxThreadCount", caption: "Maximum thread count" },
  { name: "AppendIterationIdentifiers", caption: "Append iteration identifiers" },
  { name: "IgnoreErrors", caption: "Ignore errors" },
  { name: "SaveOwnConfiguration", caption: "Save own configuration" },
] as const;

export const LoopGroupFields = [
  { name: "GroupProcessingKind", form: "radio", caption: "Group processing" },
  { name: "GroupSize", caption: "Rows per group" },
  { name: "GroupCount", caption: "Group count" },
] as const;

// The variables of the loop: the output variable of the node run that the post-tested loop's
// condition tests, and the input variable that takes the iteration's number.
export const LoopVariableSections = [
  { path: "ConditionVariableLink", heading: "Condition variable", fields: [{ name: "Name", caption: "Output variable tested" }] },
  { path: "LoopVariableLink", heading: "Loop variable", fields: [{ name: "Name", caption: "Input variable set to the iteration" }] },
] as const;

export const LoopWizard: WizardVendor = {
  steps: () => [
    sourceNodeStep(),
    componentPropertiesStep({ id: "iterations", title: LoopTexts.iterations, fields: LoopIterationFields }),
    componentPropertiesStep({ id: "variables", title: LoopTexts.variables, sections: LoopVariableSections }),
    componentPropertiesStep({ id: "groups", title: LoopTexts.groups, fields: LoopGroupFields }),
    doneStep(),
  ],
};
