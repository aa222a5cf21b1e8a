import { describe, expect, it } from "vitest";

import { insertReference } from "./variables";

describe("a variable's reference inserted into the command line", () => {
  const cases: { what: string; text: string; selection: { start: number; end: number } | null; text2: string; caret: number }[] = [
    { what: "an empty line, no caret", text: "", selection: null, text2: "%Year%", caret: 6 },
    { what: "no caret: at the end, after a space", text: "report.sh", selection: null, text2: "report.sh %Year%", caret: 16 },
    { what: "no caret, the line ends in a space", text: "report.sh ", selection: null, text2: "report.sh %Year%", caret: 16 },
    { what: "at the caret", text: "report.sh --year= --quiet", selection: { start: 17, end: 17 }, text2: "report.sh --year=%Year% --quiet", caret: 23 },
    { what: "at the start", text: "echo", selection: { start: 0, end: 0 }, text2: "%Year%echo", caret: 6 },
    { what: "in place of the selection", text: "report.sh 2024 x", selection: { start: 10, end: 14 }, text2: "report.sh %Year% x", caret: 16 },
    { what: "a selection made backwards", text: "report.sh 2024 x", selection: { start: 14, end: 10 }, text2: "report.sh %Year% x", caret: 16 },
    { what: "a caret beyond the text (the text shortened since)", text: "ab", selection: { start: 9, end: 9 }, text2: "ab%Year%", caret: 8 },
  ];
  for (const c of cases)
    it(c.what, () => {
      expect(insertReference(c.text, "Year", c.selection)).toEqual({ text: c.text2, caret: c.caret });
    });
});
