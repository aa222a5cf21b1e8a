// The package's reports: a view of a module's views added as a report (the view node the
// report shows), once.
import type { IQZModelPackage_Proxy } from "../generated/qz.package.rpc";
import { type IQZModelReportView_Proxy, IQZModelViewNode_Proxy } from "../generated/qz.workflow.rpc";
import type { ObjectProxy } from "../rpc/proxy";

export const ReportTexts = {
  add: "Add to reports",
  notAdded: "The view cannot be added to the reports",
} as const;

// The report of the view node among the package's reports (those directly under the reports,
// not in a group): the one it has, else a new one.
export async function addToReports(pkg: Pick<IQZModelPackage_Proxy, "get_Reports">, viewNode: ObjectProxy): Promise<IQZModelReportView_Proxy> {
  const reports = await pkg.get_Reports();
  const items = reports ? await reports.get_ReportViewItems() : null;
  const view = await viewNode.$queryInterface(IQZModelViewNode_Proxy);
  if (!items || !view) throw new Error(ReportTexts.notAdded);
  const report = (await items.FindReportByView(view)) ?? (await items.AddReport(view));
  if (!report) throw new Error(ReportTexts.notAdded);
  return report;
}
