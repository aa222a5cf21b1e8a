// The settings block the join, the union and the enrichment editors share: the node's own
// leading settings (the join's operation and key columns), then the prefixes of the names and
// captions of the columns the joined tables give, each in its editor form and under the caption
// the node's metadata gives it.
import type { FieldSpec } from "../../propinspector/PropertyGrid";
import { propertiesStep } from "../../wizards/steps";
import type { WizardStep } from "../../wizards/wizard";

export const JoinedPrefixFields: readonly FieldSpec[] = [
  { name: "UsePrefixes" },
  { name: "ColumnNamePrefix" },
  { name: "ColumnDisplayNamePrefix" },
];

export function joinedSettingsStep(options: { id: string; title: string; leading?: readonly FieldSpec[] }): WizardStep {
  return propertiesStep({ id: options.id, title: options.title, fields: [...(options.leading ?? []), ...JoinedPrefixFields] });
}
