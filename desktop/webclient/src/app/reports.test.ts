import { describe, expect, it } from "vitest";

import type { ObjectProxy } from "../rpc/proxy";
import { ReportTexts, addToReports } from "./reports";

// A package whose reports list the views given (each with its report), and what was added.
function packageOf(reports: { view: object; report: object }[] | null) {
  const added: object[] = [];
  const items = {
    FindReportByView: async (view: object) => reports?.find((r) => r.view === view)?.report ?? null,
    AddReport: async (view: object) => {
      added.push(view);
      const report = { added: view };
      reports!.push({ view, report });
      return report;
    },
  };
  const pkg = { get_Reports: async () => (reports ? { get_ReportViewItems: async () => items } : null) };
  return { pkg: pkg as unknown as Parameters<typeof addToReports>[0], added };
}
// A node of the module's views; a node of another kind answers no view node.
const nodeOf = (view: object | null) => ({ $queryInterface: async () => view }) as unknown as ObjectProxy;

describe("a view added to the package's reports", () => {
  const view = { name: "view" };
  const kept = { name: "its report" };
  it.each([
    ["a view not among the reports is added", [], nodeOf(view), { added: view }, [view]],
    ["a view among the reports keeps its report, no second", [{ view, report: kept }], nodeOf(view), kept, []],
    ["another view beside a report is added", [{ view: {}, report: kept }], nodeOf(view), { added: view }, [view]],
  ])("%s", async (_, reports, node, report, added) => {
    const { pkg, added: made } = packageOf(reports);
    expect(await addToReports(pkg, node)).toEqual(report);
    expect(made).toEqual(added);
  });

  it.each([
    ["a node that is no view", packageOf([]), nodeOf(null)],
    ["a package without reports", packageOf(null), nodeOf(view)],
  ])("%s is refused, nothing added", async (_, { pkg, added }, node) => {
    await expect(addToReports(pkg, node)).rejects.toThrow(ReportTexts.notAdded);
    expect(added).toEqual([]);
  });
});
