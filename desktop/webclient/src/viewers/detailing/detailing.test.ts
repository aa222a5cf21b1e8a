// The drill-down panel's logic: the client's version numbers, which notices are taken and how
// they are shown for the chosen type, the rows of a selection and the form's steps.
import { describe, expect, it } from "vitest";

import { type DetailingNotice, DetailingType, DetailingVersions, NodeStatus, errorShown, recordStep, selectionRows, shownNotice } from "./detailing";

const engine = {};
const notice = (type: number, status: number, version = 5n, withEngine = true): DetailingNotice => ({
  type,
  version,
  engine: withEngine ? engine : null,
  engineChanged: false,
  status,
});

describe("detailing versions", () => {
  it("start from the server's version plus one and take only the newest", () => {
    const v = new DetailingVersions(-1n);
    expect(v.next()).toBe(0n);
    expect(v.next()).toBe(1n);
    expect(v.isNewest(1n)).toBe(true);
    expect(v.isNewest(0n)).toBe(false);
    const later = new DetailingVersions(41n);
    expect(later.next()).toBe(42n);
  });
  it("wrap to 0 after the largest 64-bit version", () => {
    const v = new DetailingVersions((1n << 63n) - 2n);
    expect(v.next()).toBe((1n << 63n) - 1n);
    expect(v.next()).toBe(0n);
  });
});

describe("shown notices", () => {
  const cases: { name: string; chosen: number; notice: DetailingNotice; kind: string }[] = [
    { name: "table notice, table chosen", chosen: DetailingType.Browse, notice: notice(DetailingType.Browse, NodeStatus.Active), kind: "table" },
    { name: "table notice, form chosen", chosen: DetailingType.Form, notice: notice(DetailingType.Browse, NodeStatus.Active), kind: "form" },
    { name: "table notice, statistics chosen", chosen: DetailingType.Statistics, notice: notice(DetailingType.Browse, NodeStatus.Active), kind: "none" },
    { name: "statistics notice, table chosen", chosen: DetailingType.Browse, notice: notice(DetailingType.Statistics, NodeStatus.Active), kind: "none" },
    { name: "failed statistics run", chosen: DetailingType.Statistics, notice: notice(DetailingType.Statistics, NodeStatus.InactiveError, 5n, false), kind: "error" },
    { name: "failed table run, form chosen", chosen: DetailingType.Form, notice: notice(DetailingType.Browse, NodeStatus.InactiveError), kind: "error" },
    { name: "no engine", chosen: DetailingType.Browse, notice: notice(DetailingType.Browse, NodeStatus.Active, 5n, false), kind: "none" },
  ];
  for (const c of cases)
    it(c.name, () => {
      expect(shownNotice(c.chosen, c.notice).kind).toBe(c.kind);
    });
  it("an error names its slot's type and version", () => {
    expect(shownNotice(DetailingType.Statistics, notice(DetailingType.Statistics, NodeStatus.InactiveError, 9n))).toEqual({
      kind: "error",
      type: DetailingType.Statistics,
      version: 9n,
    });
  });
  it("shows a failed run's kept error, and nothing for a cancelled run, which keeps none", () => {
    for (const [text, shown] of [
      ["Detailing initialization error \"x\"", true],
      ["", false],
      ["  ", false],
      [null, false],
    ] as const)
      expect(errorShown(text)).toBe(shown);
  });
});

describe("selection rows", () => {
  it("are the selected cells' rows, capped", () => {
    expect(selectionRows(null)).toEqual([]);
    expect(selectionRows({ firstRow: 2, lastRow: 4 })).toEqual([2, 3, 4]);
    expect(selectionRows({ firstRow: 7, lastRow: 7 })).toEqual([7]);
    expect(selectionRows({ firstRow: 0, lastRow: 100 }, 3)).toEqual([0, 1, 2]);
    expect(selectionRows({ firstRow: 5, lastRow: 4 })).toEqual([]);
  });
  it("the form's steps stay within the rows", () => {
    expect(recordStep(0, 3, -1)).toBe(0);
    expect(recordStep(0, 3, 1)).toBe(1);
    expect(recordStep(2, 3, 1)).toBe(2);
    expect(recordStep(0, 0, 1)).toBe(0);
  });
});
