// The condition node's editor: the debug settings and the column of the row-count request,
// and its branches as a table (each branch's mark for debug runs; a new branch starts with the
// default item that counts the rows of the first table input).
import { IQZConditionBranchItem_Proxy, IQZConditionComponentEngine_Proxy } from "../../generated/qz.condition.rpc";
import { columnDefinitionsStep, doneStep, propertiesStep } from "../../wizards/steps";
import type { WizardScope, WizardVendor } from "../../wizards/wizard";
import { groupPropertiesStep, settingsObject } from "../shared";
import { type RowCollection, customCollection, readRows, writeRows } from "../tables";

// The condition kind's vendor GUID (IQZConditionComponentVendor).
export const ConditionVendorGuid = "{1170D1A2-472B-4EDC-9A87-68FF7805F7B6}";

export const ConditionTexts = {
  settings: "Settings",
  debug: "Debug runs",
  branches: "Branches",
  activeInDebug: "Active in debug",
  conditions: "Conditions",
  noCondition: "The node has no condition to edit",
} as const;

async function branches(scope: WizardScope): Promise<RowCollection<IQZConditionBranchItem_Proxy> | null> {
  const engine = await settingsObject(scope, IQZConditionComponentEngine_Proxy);
  const condition = engine ? await engine.get_Condition() : null;
  const list = condition ? await condition.get_Conditions() : null;
  const items = await customCollection(list, IQZConditionBranchItem_Proxy);
  if (!items || !list) return items;
  // A new branch is the list's default one (with its row-count item).
  return { ...items, add: () => list.AddDefault() };
}

export const ConditionWizard: WizardVendor = {
  steps: () => [
    propertiesStep({ id: "settings", title: ConditionTexts.settings, fields: [{ name: "StatRequestColName", caption: "Statistics request column" }] }),
    groupPropertiesStep({
      id: "debug",
      title: ConditionTexts.debug,
      group: "Condition",
      fields: [
        { name: "DebugMode", caption: "Debug mode" },
        { name: "DebugElseBranch", caption: "Else branch in debug runs" },
        { name: "DebugAllBranches", caption: "All branches in debug runs" },
      ],
    }),
    columnDefinitionsStep({
      id: "branches",
      title: ConditionTexts.branches,
      columns: [
        { key: "active", caption: ConditionTexts.activeInDebug, kind: "boolean" },
        { key: "conditions", caption: ConditionTexts.conditions, kind: "readonly" },
      ],
      blank: { active: false, conditions: 1 },
      read: async (scope) =>
        readRows(await branches(scope), async (b) => {
          const items = await b.get_Conditions();
          return { active: await b.get_ActiveInDebug(), conditions: items ? await items.get_Count() : 0 };
        }),
      write: async (scope, rows) => {
        const items = await branches(scope);
        if (!items) throw new Error(ConditionTexts.noCondition);
        await writeRows(items, rows, (b, row) => b.set_ActiveInDebug(row.active === true));
      },
    }),
    doneStep(),
  ],
};
